// The page a window shows: it stays on the App URL.
#pragma once

#include "shell/app.hpp"

#include <string>

class QObject;
class QUrl;
class QWebEnginePage;
class QWebEngineProfile;

namespace shell::qt {

// The origin of an address, looking through "blob:" to the page that made it.
std::string url_origin(const QUrl &url);

// A page that the pages cannot take to another site (that site would inherit
// the window's bridge); such addresses go to the system's handler instead,
// when the open pattern allows them. Owned by `parent`.
QWebEnginePage *make_shell_page(App &app, QWebEngineProfile &profile, QObject *parent);

} // namespace shell::qt
