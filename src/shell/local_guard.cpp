/*
 * Decides whether a page may reach a network host by telling local hosts from others. Local hosts
 * are localhost names, loopback, private, link-local and unique-local addresses, and IPv4 literals
 * in browser forms. Non-local targets pass. A local one passes only when its host and port match
 * the app's own origin or one of the configured origins. ServerOrigins holds that set behind a
 * mutex and replaces it whole.
 */
#include "shell/local_guard.hpp"
#include "shell/app.hpp"
#include "shell/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto &c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lower case, IPv6 without brackets, no trailing dot: the form of UrlOrigin.
std::string bare_host(std::string_view host) {
  auto h = lower(host);
  // Brackets are stripped so that "[::1]" compares equal to a UrlOrigin host, which network_origin
  // stores without them.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
    h = h.substr(1, h.size() - 2);
  if (h.ends_with('.'))
    h.pop_back();
  return h;
}

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  // A result of 0 marks a scheme with no network origin here, and callers branch on that.
  return 0;
}

// One part of an IPv4 address as URL parsers read it: decimal, 0x hex or
// leading-zero octal.
std::optional<std::uint64_t> ipv4_part(std::string_view part) {
  int base = 10;
  // For example, "0x7f" reads as hex 127, "0177" as octal 127, and "0x" alone as 0.
  if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
    if (part.empty())
      return 0;
  } else if (part.size() > 1 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  // More than 12 digits is refused before parsing, which keeps every accepted value far inside 64
  // bits.
  if (part.empty() || part.size() > 12)
    return {};
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  if (ec != std::errc() || end != part.data() + part.size())
    return {};
  return value;
}

// "127.1", "0x7f000001" and "2130706433" all name 127.0.0.1 to a browser.
std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = host.find('.');
    parts.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos)
      break;
    host.remove_prefix(dot + 1);
  }
  // An empty part, as in "1..2" or an empty host, fails later in ipv4_part.
  if (parts.size() > 4)
    return {};
  std::uint64_t address = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto value = ipv4_part(parts[i]);
    if (!value)
      return {};
    const bool last = i + 1 == parts.size();
    // The last part fills all the bytes that are left. In "127.1" it may reach 2^24, so 127 << 24
    // | 1 gives 0x7f000001. Earlier parts must stay below 256.
    const std::uint64_t limit = last ? (1ull << (8 * (5 - parts.size()))) : 256;
    if (*value >= limit)
      return {};
    address = last ? (address << (8 * (5 - parts.size()))) | *value : (address << 8) | *value;
  }
  return static_cast<std::uint32_t>(address);
}

bool local_ipv4(std::uint32_t a) {
  const auto in = [a](std::uint32_t net, int bits) {
    return (a >> (32 - bits)) == (net >> (32 - bits));
  };
  return in(0x00000000, 8)      // "this network"; 0.0.0.0 reaches loopback
         || in(0x7f000000, 8)   // loopback
         || in(0x0a000000, 8)   // private
         || in(0xac100000, 12)  // private
         || in(0xc0a80000, 16)  // private
         || in(0xa9fe0000, 16); // link-local
}

bool local_ipv6(const std::array<std::uint8_t, 16> &b) {
  bool zero_prefix = true; // the first 80 bits
  for (int i = 0; i < 10; ++i)
    zero_prefix = zero_prefix && b[i] == 0;
  // An IPv4-mapped address, ::ffff:a.b.c.d, is judged by its embedded IPv4 address.
  if (zero_prefix && b[10] == 0xff && b[11] == 0xff) // IPv4-mapped
    return local_ipv4(static_cast<std::uint32_t>(b[12]) << 24 | b[13] << 16 | b[14] << 8 | b[15]);
  if (zero_prefix && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 &&
      b[15] <= 1) // :: and ::1
    return true;
  return (b[0] & 0xfe) == 0xfc                       // unique local fc00::/7
         || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)  // link-local fe80::/10
         || (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0); // site-local fec0::/10
}

} // namespace

std::optional<UrlOrigin> network_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos)
    return {};
  UrlOrigin o;
  o.scheme = lower(url.substr(0, scheme_end));
  o.port = default_port(o.scheme);
  if (!o.port)
    return {};
  auto authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos)
      return {};
    host = authority.substr(1, close - 1);
    port = authority.substr(close + 1);
    if (!port.empty() && !port.starts_with(':'))
      return {};
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  if (port.size() > 1) {
    port.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Trailing text after the digits, or a value above 65535, makes the whole address unreadable.
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535)
      return {};
    o.port = value;
  }
  o.host = lower(host);
  // "localhost." is the same host as "localhost".
  if (o.host.ends_with('.'))
    o.host.pop_back();
  if (o.host.empty())
    return {};
  return o;
}

bool is_local_host(std::string_view host) {
  const auto h = bare_host(host);
  if (h == "localhost" || h.ends_with(".localhost"))
    return true;
  // Only a host holding a colon goes to inet_pton as IPv6. Other text takes the browser-style IPv4
  // reading.
  if (h.find(':') != std::string::npos) {
    std::array<std::uint8_t, 16> bytes{};
    return inet_pton(AF_INET6, h.c_str(), bytes.data()) == 1 && local_ipv6(bytes);
  }
  const auto v4 = parse_ipv4(h);
  return v4 && local_ipv4(*v4);
}

// The peer's 16-byte address is judged like an IPv6 literal, and the IPv4-mapped form falls back
// to the IPv4 ranges.
bool is_local_address(const IpAddress &address) { return local_ipv6(address); }

bool connection_allowed(std::string_view host, int port, const IpAddress &address,
                        std::string_view app_url, const std::set<UrlOrigin> &allowed) {
  // A local peer address or a local host name is enough to need a match. The match compares the
  // bare host name and the port, not the scheme.
  if (!is_local_address(address) && !is_local_host(host))
    return true;
  const auto h = bare_host(host);
  const auto same = [&](const UrlOrigin &o) { return o.host == h && o.port == port; };
  const auto app = network_origin(app_url);
  return (app && same(*app)) || std::any_of(allowed.begin(), allowed.end(), same);
}

bool web_request_allowed(std::string_view url, std::string_view app_url,
                         const std::set<UrlOrigin> &allowed) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || !default_port(lower(url.substr(0, scheme_end))))
    return true;
  const auto origin = network_origin(url);
  // A network address that cannot be read is not fetched.
  if (!origin)
    return false;
  if (!is_local_host(origin->host))
    return true;
  // A local host that equals the app's own origin is allowed.
  if (origin == network_origin(app_url))
    return true;
  return allowed.count(*origin) > 0;
}

void ServerOrigins::set(const std::vector<std::string> &addresses) {
  // The new set is built before the lock is taken. A bad address therefore throws with the old set
  // untouched, and readers wait only for the final move.
  std::set<UrlOrigin> next;
  for (const auto &address : addresses) {
    auto origin = network_origin(address);
    if (!origin)
      throw ShellError("not a server address: `" + shown_value(address) + "`");
    next.insert(std::move(*origin));
  }
  std::lock_guard lock(mutex_);
  origins_ = std::move(next);
}

bool ServerOrigins::allows(std::string_view url, std::string_view app_url) const {
  std::lock_guard lock(mutex_);
  return web_request_allowed(url, app_url, origins_);
}

bool ServerOrigins::allows_connection(std::string_view host, int port, const IpAddress &address,
                                      std::string_view app_url) const {
  std::lock_guard lock(mutex_);
  return connection_allowed(host, port, address, app_url, origins_);
}

} // namespace shell
