/*
 * Checks the guard that decides which web requests and which relayed connections the shell lets
 * through. web_request_allowed judges a URL against the App URL: it refuses loopback, unspecified,
 * private and link-local addresses in any spelling, local names and unreadable network addresses,
 * and it passes public hosts, the host's own schemes and in-page data. ServerOrigins adds the
 * signed-in server's origins. Its set replaces the whole list, or throws ShellError and keeps the
 * old one. Its allows matches scheme, host and port exactly, and allows_connection judges a host,
 * port and resolved address as the relay reports them.
 */
#include "shell/app.hpp"
#include "shell/local_guard.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

using shell::ServerOrigins;
using shell::web_request_allowed;

constexpr const char *kApp = "http://localhost:41234";

struct Case {
  const char *url;
  bool allowed;
};

// With the signed-in server on loopback: its HTTP origin and its WebSocket's.
void sign_in(ServerOrigins &o) { o.set({"http://127.0.0.1:5080/", "ws://127.0.0.1:5081/ws"}); }

// Loopback is refused in every spelling: short, a single decimal integer, hex or octal parts, and
// IPv4-mapped IPv6. Addresses just outside 10/8, 172.16/12 and 192.168/16 pass, as do names that
// merely contain "localhost".
TEST(LocalGuard, DecidesEachAddress) {
  const Case cases[] = {
      {"http://127.0.0.1:9/a.png", false},
      {"http://127.1.2.3/a.png", false},
      {"http://127.1/a.png", false},
      {"http://2130706433/a.png", false},
      {"http://0x7f.0.0.1/a.png", false},
      {"http://0177.0.0.1/a.png", false},
      {"http://0.0.0.0:8080/", false},
      {"http://[::1]:9/a.png", false},
      {"http://[::]/", false},
      {"http://[::ffff:127.0.0.1]/a.png", false},
      {"http://[::ffff:7f00:1]/a.png", false},
      {"http://[::ffff:c0a8:101]/a.png", false},
      {"http://10.0.0.8/a.png", false},
      {"http://10.255.255.255/", false},
      {"http://172.16.0.1/", false},
      {"http://172.31.255.254/", false},
      {"http://192.168.1.1/", false},
      {"http://169.254.169.254/latest/meta-data", false},
      {"http://[fc00::1]/", false},
      {"http://[fdff:ffff::1]/", false},
      {"http://[fe80::1]/", false},
      {"http://[febf::1]/", false},
      {"http://localhost:9/a.png", false},
      {"http://a.localhost/a.png", false},
      {"http://LOCALHOST./a.png", false},
      {"https://x.Localhost:8443/", false},
      {"ws://127.0.0.1:9/ws", false},
      {"wss://localhost/ws", false},
      {"http://user:pw@127.0.0.1/", false},
      // The client's own port under another name is not the App URL.
      {"http://127.0.0.1:41234/index.html", false},
      {"https://localhost:41234/index.html", false},
      {"http://localhost:41235/index.html", false},
      {"http://localhost:41234/index.html", true},
      {"http://LOCALHOST:41234/assets/a.png", true},
      // Public addresses and the ranges beside the private ones.
      {"https://cdn.example.com/a.png", true},
      {"http://8.8.8.8/a.png", true},
      {"http://172.15.255.255/", true},
      {"http://172.32.0.1/", true},
      {"http://192.169.0.1/", true},
      {"http://11.0.0.1/", true},
      {"http://[2001:db8::1]/", true},
      {"http://[fe00::1]/", true},
      {"http://localhost.example.com/", true},
      {"http://mylocalhost/", true},
      {"http://127.0.0.1.example.com/", true},
      // The host's own schemes and in-page data.
      {"asset://localhost/%2Fhome%2Fa.png", true},
      {"shell-reply://localhost/abc", true},
      {"data:image/png;base64,AA==", true},
      {"blob:http://localhost:41234/1-2", true},
      // A network address that cannot be read is refused.
      {"http://127.0.0.1:99999/", false},
      {"http://[::1/", false},
  };
  // No server origins are given here, so only the App URL and public or in-page addresses can
  // pass.
  for (const auto &c : cases)
    EXPECT_EQ(web_request_allowed(c.url, kApp, {}), c.allowed) << c.url;
}

TEST(LocalGuard, LetsTheSignedInServerOriginsThrough) {
  ServerOrigins o;
  sign_in(o);
  // A server origin passes only for its exact scheme, host as written and port. The WebSocket
  // origin admits any path on its port.
  const Case cases[] = {
      {"http://127.0.0.1:5080/api/Resources-Resources/GetNoLogin?fileId=a", true},
      {"ws://127.0.0.1:5081/ws", true},
      {"ws://127.0.0.1:5081/other", true},
      // Another port, scheme or name of the same machine stays refused.
      {"http://127.0.0.1:5081/a.png", false},
      {"ws://127.0.0.1:5080/ws", false},
      {"https://127.0.0.1:5080/a.png", false},
      {"http://127.0.0.1:5082/a.png", false},
      {"http://localhost:5080/a.png", false},
      {"http://127.0.0.2:5080/a.png", false},
      {"http://localhost:41234/index.html", true},
  };
  // The App URL still passes when server origins are set.
  for (const auto &c : cases)
    EXPECT_EQ(o.allows(c.url, kApp), c.allowed) << c.url;
}

TEST(LocalGuard, DefaultPortsMatchTheirExplicitForm) {
  ServerOrigins o;
  // An origin without a port takes its scheme's default, 443 for https and 80 for ws. Changing the
  // scheme to http or wss stops the match.
  o.set({"https://10.0.0.5", "ws://10.0.0.5/ws"});
  EXPECT_TRUE(o.allows("https://10.0.0.5:443/a.png", kApp));
  EXPECT_TRUE(o.allows("ws://10.0.0.5:80/ws", kApp));
  EXPECT_FALSE(o.allows("http://10.0.0.5/a.png", kApp));
  EXPECT_FALSE(o.allows("wss://10.0.0.5/ws", kApp));
}

TEST(LocalGuard, ANewSetReplacesTheLastAndABadAddressKeepsIt) {
  ServerOrigins o;
  sign_in(o);
  o.set({"http://192.168.0.9:80"});
  EXPECT_FALSE(o.allows("http://127.0.0.1:5080/a.png", kApp));
  EXPECT_TRUE(o.allows("http://192.168.0.9/a.png", kApp));
  // The failing list begins with a valid origin, yet after the throw the previous list is still in
  // force and that origin is not added, so set applies all entries or none.
  try {
    o.set({"http://127.0.0.1:5080", "ftp://127.0.0.1/"});
    FAIL() << "an ftp address was taken";
  } catch (const shell::ShellError &e) {
    EXPECT_STREQ(e.what(), "not a server address: `ftp://127.0.0.1/`");
  }
  EXPECT_TRUE(o.allows("http://192.168.0.9/a.png", kApp));
  EXPECT_FALSE(o.allows("http://127.0.0.1:5080/a.png", kApp));
  // An empty list withdraws every server origin.
  o.set({});
  EXPECT_FALSE(o.allows("http://192.168.0.9/a.png", kApp));
}

// An address as the relay hands it over: IPv4 in its IPv4-mapped form.
shell::IpAddress address(const char *literal) {
  shell::IpAddress a{};
  if (inet_pton(AF_INET, literal, a.data() + 12) == 1) {
    a[10] = a[11] = 0xff;
    return a;
  }
  EXPECT_EQ(inet_pton(AF_INET6, literal, a.data()), 1) << literal;
  return a;
}

TEST(LocalGuard, DecidesEachConnection) {
  ServerOrigins o;
  sign_in(o);
  struct Connection {
    const char *host;
    int port;
    const char *address;
    bool allowed;
  };
  const Connection cases[] = {
      // Public addresses, by name or literal.
      {"cdn.example.com", 443, "93.184.216.34", true},
      {"cdn.example.com", 443, "2606:2800:220:1::1", true},
      {"cdn.example.com", 443, "::ffff:8.8.8.8", true},
      {"8.8.8.8", 80, "8.8.8.8", true},
      {"100.64.0.1", 80, "100.64.0.1", true},
      // A public name that resolves to this machine or its network.
      {"cdn.example.com", 443, "127.0.0.1", false},
      {"cdn.example.com", 443, "10.0.0.1", false},
      {"cdn.example.com", 443, "::1", false},
      {"cdn.example.com", 443, "::ffff:192.168.0.1", false},
      {"cdn.example.com", 443, "fe80::1", false},
      // A local name, wherever it resolves.
      {"localhost", 80, "93.184.216.34", false},
      {"a.localhost", 80, "93.184.216.34", false},
      // The App URL's and the signed-in server's host and port, of any scheme.
      {"localhost", 41234, "127.0.0.1", true},
      {"LOCALHOST.", 41234, "::1", true},
      {"127.0.0.1", 5080, "127.0.0.1", true},
      {"127.0.0.1", 5081, "127.0.0.1", true},
      // Their ports under another name, and other ports.
      {"127.0.0.1", 41234, "127.0.0.1", false},
      {"localhost", 5080, "127.0.0.1", false},
      {"[::1]", 5080, "::1", false},
      {"127.0.0.1", 5082, "127.0.0.1", false},
      {"169.254.169.254", 80, "169.254.169.254", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(o.allows_connection(c.host, c.port, address(c.address), kApp), c.allowed)
        << c.host << ":" << c.port << " at " << c.address;
}

} // namespace
