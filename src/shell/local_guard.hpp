// Which addresses the web view may fetch from this machine and its network.
//
// Addresses in customers' messages and the server's answers are shown by the
// web view as pictures, covers and thumbnails; one that names a loopback or
// private-network address would make the agent's machine request its own
// services. The rule is applied twice with the same origins: by the web
// engine's request gate, which sees addresses (literal ones and "localhost"
// names only), and by the connection relay, which sees where a connection
// really goes (a redirect's target, a name that resolves to this machine).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Scheme, lower-case host (IPv6 without brackets, no trailing dot) and the
// port in effect (the scheme's default when the address names none).
struct UrlOrigin {
  std::string scheme;
  std::string host;
  int port = 0;
  friend auto operator<=>(const UrlOrigin &, const UrlOrigin &) = default;
};

// The origin of an http, https, ws or wss address; none for any other
// scheme or an address without a host.
std::optional<UrlOrigin> network_origin(std::string_view url);

// Whether a host is a loopback, private, link-local or unspecified address
// (IPv4 in any of the forms a URL parser reads, IPv6 with or without
// brackets, IPv4-mapped IPv6), "localhost" or a name under "localhost".
bool is_local_host(std::string_view host);

// An IP address in IPv6 form; an IPv4 address as its IPv4-mapped form.
using IpAddress = std::array<std::uint8_t, 16>;

// Whether a connection to this address stays on this machine or its network
// (the ranges of is_local_host).
bool is_local_address(const IpAddress &address);

// The gate's decision for one request. Addresses of other schemes (the
// host's asset and reply schemes, data:, blob:) and of public hosts pass; a
// local one passes only when its origin is the App URL's or one of
// `allowed`.
bool web_request_allowed(std::string_view url, std::string_view app_url,
                         const std::set<UrlOrigin> &allowed);

// The relay's decision for one connection: `host` and `port` as the engine
// asked for them, `address` one that the name resolved to. A connection that
// reaches a local address, or was asked for by a local name, passes only
// when host and port are those of the App URL or of one of `allowed` (of
// any scheme: a connection carries no scheme).
bool connection_allowed(std::string_view host, int port, const IpAddress &address,
                        std::string_view app_url, const std::set<UrlOrigin> &allowed);

// The origins of the signed-in server, as the pages hand them over; read by
// the web engine's gate and by the relay, on any thread.
class ServerOrigins {
public:
  // Replaces the set. Throws ShellError naming an address that is not an
  // http, https, ws or wss address with a host; the set is kept then.
  void set(const std::vector<std::string> &addresses);
  bool allows(std::string_view url, std::string_view app_url) const;
  bool allows_connection(std::string_view host, int port, const IpAddress &address,
                         std::string_view app_url) const;

private:
  mutable std::mutex mutex_;
  std::set<UrlOrigin> origins_;
};

} // namespace shell
