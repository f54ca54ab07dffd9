// The Qt WebEngine backend of the shell.
#pragma once

#include "shell/app.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace shell::qt {

// The object a page reaches through its web channel. One per window, so a
// message sent on it reaches only that window's page.
class PageBridge : public QObject {
  Q_OBJECT
public:
  PageBridge(App &app, std::string label, QObject *parent);

  // Called by the page; the caller's origin is taken from the page's own
  // address on the host side, never from the message.
  Q_INVOKABLE void post(const QString &message);

signals:
  void message(const QString &text);

private:
  App &app_;
  std::string label_;
};

// Makes the backend: creates the QApplication (the event loop) on the
// calling thread, which becomes the event-loop thread.
std::unique_ptr<Backend> make_backend(App &app);

// Registers what the web engine needs before the QApplication exists.
// Until the event loop runs, a fatal error of the toolkit (no display to
// connect to, no platform plugin) goes to `on_fatal` with its text instead
// of aborting; `on_fatal` must not return.
void prepare_before_event_loop(std::function<void(const std::string &)> on_fatal = nullptr);

} // namespace shell::qt
