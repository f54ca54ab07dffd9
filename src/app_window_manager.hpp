// The plugin `app_window_manager`: the window operations the pages need
// beyond the shell's own window services, and the holder of the local port.
#pragma once

#include "shell/app.hpp"

#include <cstdint>

namespace app_window_manager {

// The main window's label, spelled as the pages spell it.
inline constexpr const char *kMainWindowLabel = "mian";

// HOST_PORT: the local port, 0 until start-up stores it. Created on first use.
shell::AsyncLocked<std::uint16_t> &host_port();

// Stores `port` in HOST_PORT (running that task to completion, which creates
// the async run time) and builds the plugin. Start-up thread, before the
// event loop exists.
shell::Plugin init(std::uint16_t port);

} // namespace app_window_manager
