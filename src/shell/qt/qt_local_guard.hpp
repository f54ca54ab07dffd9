// The web engine's gate for local addresses (shell/local_guard.hpp).
#pragma once

#include "shell/app.hpp"
#include "shell/socks_relay.hpp"

#include <memory>

class QWebEngineProfile;

namespace shell::qt {

// Refuses every request of the profile's pages (documents, subresources,
// WebSockets) to a loopback or private-network address other than the App
// URL's and the signed-in server's origins. A refused request fails as a
// request that could not connect does (a picture shows as broken). A
// redirect's new address is refused too, but the engine asks only after it
// has told the network to follow, so that request may already be out: the
// relay below holds where this gate cannot. `app` outlives the profile.
void install_local_guard(QWebEngineProfile &profile, App &app);

// The relay every connection of the engine goes through, deciding by the
// same origins as the gate. Before the engine starts (add_engine_flags);
// `app` outlives the relay.
std::unique_ptr<SocksRelay> start_local_relay(App &app);

} // namespace shell::qt
