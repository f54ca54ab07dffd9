// The plugin `clipboard`: text, image (PNG) and file-list commands on the
// system clipboard, and a monitor that reports clipboard changes as events.
#pragma once

#include "shell/app.hpp"
#include "shell/clipboard.hpp"
#include "util.hpp"

#include <memory>

namespace clipboard {

using RunningFlag = PoisonLock<bool, std::exception>;
using ClipboardHandle = PoisonLock<shell::ClipboardBackend *, shell::ClipboardError>;

// The plugin's managed state. Both values are shared, so a monitor thread
// keeps the flag after the command that started it has ended.
struct ClipboardState {
  explicit ClipboardState(shell::ClipboardBackend &backend)
      : running(std::make_shared<RunningFlag>(false)),
        handle(std::make_shared<ClipboardHandle>(&backend)) {}
  std::shared_ptr<RunningFlag> running;
  std::shared_ptr<ClipboardHandle> handle;
};

inline constexpr std::string_view kStatusEvent = "plugin:clipboard://clipboard-monitor/status";
inline constexpr std::string_view kUpdateEvent = "plugin:clipboard://clipboard-monitor/update";
inline constexpr std::string_view kErrorEvent = "plugin:clipboard://clipboard-monitor/error";

// Creates the ClipboardState when the shell initialises the plugin.
void setup(shell::App &app);

shell::Plugin init();

} // namespace clipboard
