// The plugin `user_msg_store`: chat messages in the SQLite file named by its
// `init_connect`, in the table `user_msg`, keyed by the caller's message id.
//
// Its only state is the recorded path (store_commands::MSG_DB_PATH). Every command
// opens its own connection (one open at a time, under the path's lock), runs
// its statements without any lock and closes the connection before it
// answers.
#pragma once

#include "shell/app.hpp"

#include <functional>
#include <string>

namespace user_msg_store {

shell::Plugin init();

// A diagnostic record the store raises (a failed batch). The host installs no
// receiver, so by default records go nowhere.
struct Diagnostic {
  enum class Level { Warn };
  Level level = Level::Warn;
  std::string message;
};
using DiagnosticReceiver = std::function<void(const Diagnostic &)>;

// Thread-safe. An empty receiver drops records again. The receiver is called
// from the command's thread, one record at a time.
void set_diagnostic_receiver(DiagnosticReceiver receiver);

} // namespace user_msg_store
