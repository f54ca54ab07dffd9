// Which addresses the web view may fetch from this machine and its network.
//
// Addresses in customers' messages and the server's answers are shown by the
// web view as pictures, covers and thumbnails; one that names a loopback or
// private-network address would make the agent's machine request its own
// services. The rule here is the web engine's gate: it looks at literal
// addresses and "localhost" names only (a name that merely resolves to such
// an address is out of its reach).
#pragma once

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

// The gate's decision for one request. Addresses of other schemes (the
// host's asset and reply schemes, data:, blob:) and of public hosts pass; a
// local one passes only when its origin is the App URL's or one of
// `allowed`.
bool web_request_allowed(std::string_view url, std::string_view app_url,
                         const std::set<UrlOrigin> &allowed);

// The origins of the signed-in server, as the pages hand them over; read by
// the web engine's gate on any thread.
class ServerOrigins {
public:
  // Replaces the set. Throws ShellError naming an address that is not an
  // http, https, ws or wss address with a host; the set is kept then.
  void set(const std::vector<std::string> &addresses);
  bool allows(std::string_view url, std::string_view app_url) const;

private:
  mutable std::mutex mutex_;
  std::set<UrlOrigin> origins_;
};

} // namespace shell
