/*
 * Registers init_connect and is_init on a plugin, bound to one of two process-wide path holders.
 * init_connect records the path under the holder's lock and prints it. It then opens a connection
 * from the holder and runs the migrations on a blocking thread. is_init reports whether a
 * non-empty path has been recorded.
 */
#include "store_commands.hpp"

// By its path: src/lib.hpp, the file plugin's header, has the same name.
#include "../migration/src/lib.hpp"
#include "store.hpp"

#include <iostream>

namespace store_commands {

using shell::json;

shell::AsyncLocked<std::string> &SESSION_DB_PATH() {
  static shell::AsyncLocked<std::string> holder;
  return holder;
}

shell::AsyncLocked<std::string> &MSG_DB_PATH() {
  static shell::AsyncLocked<std::string> holder;
  return holder;
}

namespace {

// The lock's scope ends before open_connection is given the holder, so the holder is not locked
// while the connection opens.
shell::Task<json> init_connect(shell::AsyncLocked<std::string> &holder, std::string printed,
                               shell::Invoke inv) {
  const auto db_path = inv.arg<std::string>("dbPath");
  {
    auto path = co_await holder.lock();
    *path = db_path;
    std::cout << (printed + *path + "\n") << std::flush;
  }
  auto conn = co_await store::open_connection(holder);
  // Migration errors go through store::guarded; a failure there ends the command without its null
  // result.
  co_await shell::blocking([&] { store::guarded([&] { migration::run_migrations(conn); }); });
  co_return json(nullptr);
}

shell::Task<json> is_init(shell::AsyncLocked<std::string> &holder) {
  bool recorded = false;
  {
    auto path = co_await holder.lock();
    recorded = !path->empty();
  }
  co_return json(recorded);
}

} // namespace

void add_path_commands(shell::Plugin &plugin, shell::AsyncLocked<std::string> &holder,
                       std::string_view printed) {
  plugin.commands["init_connect"] =
      shell::async_command([&holder, printed = std::string(printed)](shell::Invoke inv) {
        return init_connect(holder, printed, std::move(inv));
      });
  plugin.commands["is_init"] =
      shell::async_command([&holder](shell::Invoke) { return is_init(holder); });
}

} // namespace store_commands
