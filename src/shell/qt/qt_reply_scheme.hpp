// The "shell-reply" scheme: where pages fetch the values of large replies from.
#pragma once

#include "shell/app.hpp"
#include "shell/kept_replies.hpp"

#include <string>

class QWebEngineProfile;

namespace shell::qt {

// Before the QApplication exists: makes the scheme one the web engine knows.
void register_reply_scheme();

// Serves the values kept in `kept` to the profile's pages: each once, and
// only to a page of the App URL. `kept` outlives the profile.
void install_reply_handler(QWebEngineProfile &profile, App &app, KeptReplies &kept);

// The address a page fetches the value kept under `token` from.
std::string reply_address(const std::string &token);

} // namespace shell::qt
