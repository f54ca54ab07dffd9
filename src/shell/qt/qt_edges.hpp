// Resizing frameless windows from their edges and corners.
#pragma once

class QWidget;

namespace shell::qt {

// Lets `window` (frameless, resizable) be resized by a press near any edge or
// corner. The first call installs one application-wide filter, because the
// presses land on the web view's own child widgets, which come and go.
void enable_edge_resize(QWidget &window);

} // namespace shell::qt
