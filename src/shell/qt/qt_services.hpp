// The Qt side of the pages' services: the desktop (folders, frame actions,
// dialogs, the default handler, relaunch), file drops and the "asset" scheme.
#pragma once

#include "shell/app.hpp"
#include "shell/services/desktop.hpp"

#include <functional>
#include <memory>

class QWidget;
class QWebEngineProfile;

namespace shell::qt {

// `find` gives the top-level widget of a label or throws ShellError.
std::shared_ptr<services::Desktop> make_desktop(std::function<QWidget *(const std::string &)> find);

// Before the QApplication exists: makes "asset" a scheme the web engine knows.
void register_asset_scheme();
// Serves "asset://localhost/<percent-encoded path>" to pages of the App URL.
void install_asset_handler(QWebEngineProfile &profile, App &app);

// Marks a window whose shell file-drop handler is on; files dropped anywhere
// on it become the shell's file-drop event of `label`.
void enable_file_drop(QWidget &window, const std::string &label);
// Once per process, after the QApplication exists.
void install_file_drop_filter(App &app);

} // namespace shell::qt
