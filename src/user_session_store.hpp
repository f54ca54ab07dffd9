// The plugin `user_session_store`: the agent's session list in the SQLite
// file named by `init_connect`, one row per customer in `user_session`.
//
// Its only state is the recorded path (store_commands::SESSION_DB_PATH). Every command
// opens its own connection (one open at a time, under the path's lock), runs
// its statements without any lock and closes the connection before it
// answers, so commands run side by side and a failure ends only its own.
#pragma once

#include "shell/app.hpp"

namespace user_session_store {

shell::Plugin init();

} // namespace user_session_store
