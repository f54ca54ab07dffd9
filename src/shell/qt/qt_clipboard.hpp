// The system clipboard through QClipboard.
#pragma once

#include "shell/app.hpp"
#include "shell/clipboard.hpp"

#include <memory>

namespace shell::qt {

// Create on the event-loop thread once the QApplication exists. Every
// QClipboard call is made on the event-loop thread (forwarded from others);
// its change signal feeds the watches.
std::unique_ptr<ClipboardBackend> make_clipboard(App &app);

} // namespace shell::qt
