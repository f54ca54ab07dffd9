#include "shell/qt/qt_page.hpp"
#include "shell/services/desktop.hpp"
#include "shell/services/services.hpp"

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>

#include <iostream>

namespace shell::qt {

std::string url_origin(const QUrl &url) {
  if (url.scheme() == QStringLiteral("blob"))
    return origin_of(url.path().toStdString());
  return origin_of(url.toString().toStdString());
}

namespace {

class ShellPage : public QWebEnginePage {
public:
  ShellPage(App &app, QWebEngineProfile *profile, QObject *parent)
      : QWebEnginePage(profile, parent), app_(app) {
    // The main window rings for a customer who arrives before the agent
    // has clicked anywhere; the engine would refuse that sound.
    settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  }

protected:
  bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool main_frame) override {
    // Typed loads come from the host itself (always App URL pages) or a debugger.
    if (!main_frame || type == NavigationTypeTyped || url_origin(url) == origin_of(app_.app_url()))
      return true;
    const auto address = url.toString().toStdString();
    if (services::open_allowed(app_.config().scopes.open_pattern, address)) {
      try {
        services::desktop(app_).open_url(address);
      } catch (const std::exception &e) {
        std::cerr << e.what() << '\n';
      }
    }
    return false;
  }

private:
  App &app_;
};

} // namespace

QWebEnginePage *make_shell_page(App &app, QWebEngineProfile &profile, QObject *parent) {
  return new ShellPage(app, &profile, parent); // owned by the parent
}

} // namespace shell::qt
