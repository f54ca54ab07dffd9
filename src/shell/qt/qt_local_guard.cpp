/*
 * Builds two checks on local addresses from the same ServerOrigins state and App URL: an
 * interceptor attached to a profile that blocks and logs refused requests, and a SOCKS relay whose
 * policy comes from local_address_policy.
 */
#include "shell/qt/qt_local_guard.hpp"
#include "shell/local_guard.hpp"

#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>

#include <iostream>

namespace shell::qt {

namespace {

class LocalGuard final : public QWebEngineUrlRequestInterceptor {
public:
  LocalGuard(App &app, QObject *parent)
      : QWebEngineUrlRequestInterceptor(parent), app_(app), origins_(app.state<ServerOrigins>()) {}

  void interceptRequest(QWebEngineUrlRequestInfo &info) override {
    const auto url = info.requestUrl().toString(QUrl::FullyEncoded).toStdString();
    // The fully encoded address is checked, so the decision is made on the same text the engine
    // would send.
    if (origins_.allows(url, app_.app_url()))
      return;
    // The address only: its query may carry a customer's data.
    std::cerr << "refused a request to a local address: "
              << info.requestUrl()
                     .toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                     .toStdString()
              << '\n';
    info.block(true);
  }

private:
  App &app_;
  // A reference into the App's state, so the App must outlive this guard.
  const ServerOrigins &origins_;
};

} // namespace

// The same origins feed the relay's policy, so relay and gate agree.
std::unique_ptr<SocksRelay> start_local_relay(App &app) {
  return std::make_unique<SocksRelay>(
      local_address_policy(app.state<ServerOrigins>(), app.app_url()));
}

void install_local_guard(QWebEngineProfile &profile, App &app) {
  // Owned by the profile; the profile keeps only a pointer.
  profile.setUrlRequestInterceptor(new LocalGuard(app, &profile));
}

} // namespace shell::qt
