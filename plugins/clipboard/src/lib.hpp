// The plugin `clipboard`: text, image (PNG) and file-list commands on the
// system clipboard, and a monitor that reports clipboard changes as events.
#pragma once

#include "shell/app.hpp"
#include "shell/clipboard.hpp"
#include "util.hpp"

#include <deque>
#include <functional>
#include <memory>

namespace clipboard {

using RunningFlag = PoisonLock<bool, std::exception>;
using ClipboardHandle = PoisonLock<shell::ClipboardBackend *, shell::ClipboardError>;

// The commands that touch the clipboard run one after another in the order
// they came, as synchronous commands do, even while one of them waits off the
// event-loop thread (write_image decoding its picture): the ones behind it
// wait their turn. Event-loop thread only.
class Lane {
public:
  using Done = std::function<void()>;
  // Gets `done`, to call (on the event-loop thread) once it is through.
  using Job = std::function<void(Done)>;
  // Runs `job` now when nothing is ahead of it, else in its turn.
  void run(Job job);

private:
  void drain();
  bool busy_ = false;
  bool draining_ = false;
  std::deque<Job> waiting_;
};

// The plugin's managed state. Both values are shared, so a monitor thread
// keeps the flag after the command that started it has ended.
struct ClipboardState {
  explicit ClipboardState(shell::ClipboardBackend &backend)
      : running(std::make_shared<RunningFlag>(false)),
        handle(std::make_shared<ClipboardHandle>(&backend)) {}
  std::shared_ptr<RunningFlag> running;
  std::shared_ptr<ClipboardHandle> handle;
  Lane lane;
};

inline constexpr std::string_view kStatusEvent = "plugin:clipboard://clipboard-monitor/status";
inline constexpr std::string_view kUpdateEvent = "plugin:clipboard://clipboard-monitor/update";
inline constexpr std::string_view kErrorEvent = "plugin:clipboard://clipboard-monitor/error";

// Creates the ClipboardState when the shell initialises the plugin.
void setup(shell::App &app);

shell::Plugin init();

} // namespace clipboard
