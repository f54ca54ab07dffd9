// A SOCKS5 relay on loopback that every connection of the web engine goes
// through, so that where a connection really goes is decided where it is
// made: a redirect's target and a name that resolves to this machine are
// seen here, after the engine's request gate has had its say.
//
// It speaks what the engine needs of RFC 1928: no authentication, CONNECT
// only, targets named by domain, IPv4 or IPv6. It resolves names itself and
// connects only to addresses the policy lets through; a refused target gets
// the "not allowed by ruleset" reply, and the engine's load fails.
#pragma once

#include "shell/local_guard.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace shell {

// Whether a connection asked for by `host` and `port` may go to `address`,
// one of the addresses the name resolved to. Called on the relay's thread.
using RelayPolicy =
    std::function<bool(std::string_view host, std::uint16_t port, const IpAddress &address)>;

// The local-address rule as a relay policy: by the App URL and the
// signed-in server's origins as they stand at each connection. `origins`
// outlives the policy.
RelayPolicy local_address_policy(const ServerOrigins &origins, std::string app_url);

struct RelayDeadlines {
  // From the accepted connection to a read request.
  std::chrono::milliseconds handshake = std::chrono::seconds(10);
  // From the read request to a connected target (resolving included). An
  // established tunnel has no deadline: a WebSocket stays as long as both
  // ends keep it.
  std::chrono::milliseconds connect = std::chrono::seconds(20);
};

class SocksRelay {
public:
  // Listens on 127.0.0.1 on a port of the system's choosing and serves on a
  // thread of its own. Throws ShellError when it cannot listen.
  explicit SocksRelay(RelayPolicy policy, RelayDeadlines deadlines = {});
  // Stops serving and closes every connection.
  ~SocksRelay();
  SocksRelay(const SocksRelay &) = delete;
  SocksRelay &operator=(const SocksRelay &) = delete;

  std::uint16_t port() const;

private:
  struct Running;
  std::unique_ptr<Running> running_;
};

} // namespace shell
