// The Qt WebEngine backend of the shell.
#pragma once

#include "shell/app.hpp"

#include <functional>
#include <memory>
#include <string>

namespace shell::qt {

// Makes the backend: creates the QApplication (the event loop) on the
// calling thread, which becomes the event-loop thread.
std::unique_ptr<Backend> make_backend(App &app);

// Registers what the web engine needs before the QApplication exists.
// Until the event loop runs, a fatal error of the toolkit (no display to
// connect to, no platform plugin) goes to `on_fatal` with its text instead
// of aborting; `on_fatal` must not return.
void prepare_before_event_loop(std::function<void(const std::string &)> on_fatal = nullptr);

} // namespace shell::qt
