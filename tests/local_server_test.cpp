// The local web server as the web views meet it: paths, fallbacks and types.
#include "free_port.hpp"
#include "localhost_plugin.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Bytes that open like a PNG file, followed by a short tail. Both the webp-named fixture and the
// png-named fixture hold them, so the expected types show whether the name or the stored bytes
// decides the answer.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kIndex = "<!DOCTYPE html><html><body>index</body></html>";
const std::string kSplash = "<!doctype html><title>splash</title>";

// The fixture files, keyed by path without a leading slash, which is the form read_fixture is
// asked for. The table is built on the first call and shared after that. The WAV entry is built
// with an explicit length of 16 so that its NUL bytes stay in the string. The 1 MiB entry feeds
// the Content-Length tests and the stalled-reader test.
const std::map<std::string, std::string> &files() {
  static const std::map<std::string, std::string> f = {
      {"index.html", kIndex},
      {"splashscreen.html", kSplash},
      {"assets/index-Ck2w3nrc.js", "console.log(1)"},
      {"assets/index-DfP7Sh84.css", "body{}"},
      {"assets/login-bg3-DGoYt3uh.webp", kPng},
      {"assets/a b.js", "spaced()"},
      {"assets/中文.js", "cjk()"},
      {"favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"html.svg", "<!DOCTYPE html>not really"},
      {"start-bg.png", kPng},
      {"sound.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16)},
      {"font.woff2", "wOF2...."},
      {"anim.gif", "GIF89a...."},
      {"assets/big-Q1w2e3r4.js", std::string(1 << 20, 'a')},
  };
  return f;
}

// The lookup handed to the server. An unknown key gives nullopt, and the cases below show the
// server answering with index.html in that case.
std::optional<std::string> read_fixture(const std::string &key) {
  auto it = files().find(key);
  if (it == files().end())
    return std::nullopt;
  return it->second;
}

namespace net = boost::asio;
namespace http = boost::beast::http;
using Response = http::response<http::string_body>;

// One request on a connection of its own to the first address of
// "localhost" that answers, as browsers do; none when it cannot connect or
// the answer does not parse.
std::optional<Response> fetch(std::uint16_t port, http::verb method, const std::string &target,
                              const std::map<std::string, std::string> &headers = {},
                              const std::string &body = "") {
  // Every socket failure ends up here, including no address of "localhost" accepting the
  // connection or an answer that does not parse. All of them become nullopt.
  try {
    net::io_context io;
    net::ip::tcp::resolver resolver(io);
    net::ip::tcp::socket socket(io);
    // net::connect tries the resolved endpoints in turn until one accepts, and throws if none do.
    net::connect(socket, resolver.resolve("localhost", std::to_string(port)));
    // The 11 is HTTP/1.1.
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "localhost");
    for (const auto &[name, value] : headers)
      req.set(name, value);
    req.body() = body;
    // Only a request with a body gets Content-Length set, so body-less requests go out without
    // one.
    if (!body.empty())
      req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The limit is raised to 64 MiB so that the 1 MiB fixture, or anything larger, is read whole
    // rather than rejected by the parser.
    parser.body_limit(64 << 20);
    // A HEAD answer carries the full Content-Length but no body, so the parser is told to expect
    // none. Without this, read would wait for body bytes that never come.
    parser.skip(method == http::verb::head);
    http::read(socket, buffer, parser);
    return parser.release();
  } catch (const boost::system::system_error &) {
    return std::nullopt;
  }
}

// Returns "" when the header is absent, so an absent header and an empty value compare the same.
// The cache test relies on this for its "" expectations.
std::string header(const Response &res, const std::string &name) {
  const auto it = res.find(name);
  return it == res.end() ? "" : std::string(it->value());
}

// Starts the server on a free port in a detached thread, then polls GET / up to 200 times, 10 ms
// apart (about 2 s). If the server never answers, the constructor still returns, and the later
// fetches fail their ASSERT_TRUE.
struct Server {
  std::uint16_t port;
  Server() : port(*vorlan::find_free_port()) {
    // The port is captured by value, so the thread does not depend on this object.
    std::thread([p = port] { localhost_plugin::run_server(read_fixture, p, nullptr); }).detach();
    for (int i = 0; i < 200; ++i) {
      if (fetch(port, http::verb::get, "/"))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

// A function-local static: the first test that calls this starts the one server, and every later
// test reuses it. The server thread is detached and never stopped.
Server &server() {
  static Server s;
  return s;
}

} // namespace

// Each path must come back 200 with the stored body and the expected type. A query string is
// ignored, percent escapes are decoded, and a name without an extension finds its .html file
// (splashscreen). Unknown paths, including ones under assets/, the bare assets/ folder and a
// decoded path that climbs above the root, all fall back to index.html. The webp name is answered
// as image/png, while html.svg stays image/svg+xml although it starts like an HTML page.
TEST(LocalServer, ServesEmbeddedFilesByTheLookupRules) {
  struct Case {
    const char *path;
    std::string body;
    const char *type;
  };
  const Case cases[] = {
      {"/", kIndex, "text/html"},
      {"/index.html", kIndex, "text/html"},
      {"/assets/index-Ck2w3nrc.js?v=3", "console.log(1)", "text/javascript"},
      {"/assets/index-DfP7Sh84.css", "body{}", "text/css"},
      {"/login", kIndex, "text/html"},
      {"/assets/made-up.js", kIndex, "text/html"},
      {"/splashscreen", kSplash, "text/html"},
      {"/assets/", kIndex, "text/html"},
      {"/assets/a%20b.js", "spaced()", "text/javascript"},
      {"/assets/%E4%B8%AD%E6%96%87.js", "cjk()", "text/javascript"},
      {"/assets/login-bg3-DGoYt3uh.webp", kPng, "image/png"},
      {"/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"/html.svg", "<!DOCTYPE html>not really", "image/svg+xml"},
      {"/sound.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "audio/x-wav"},
      {"/font.woff2", "wOF2....", "application/font-woff"},
      {"/anim.gif", "GIF89a....", "image/gif"},
      {"/%2e%2e/%2e%2e/etc/passwd", kIndex, "text/html"},
  };
  for (const auto &k : cases) {
    // Labels any failure in this iteration with the path being checked.
    SCOPED_TRACE(k.path);
    const auto res = fetch(server().port, http::verb::get, k.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_EQ(res->body(), k.body);
    EXPECT_EQ(header(*res, "Content-Type"), k.type);
    // No answer carries a Content-Security-Policy header.
    EXPECT_EQ(res->count("Content-Security-Policy"), 0u);
  }
}

// Files go out as they are stored, however the web view asks; the hashed
// ones under assets/ may be kept by its cache.
TEST(LocalServer, AnswersUncompressedWithCacheHeadersForHashedFiles) {
  // Every path is fetched under three Accept-Encoding values. None may come back encoded, and
  // Content-Length must equal the stored size. Only real hashed files under assets/ get the
  // one-year immutable Cache-Control (31536000 s is 365 days). made-up.js sits under assets/ but
  // is answered with index.html, so it gets no Cache-Control.
  struct Case {
    const char *path;
    std::size_t size;
    const char *cache;
  };
  const Case cases[] = {
      {"/assets/big-Q1w2e3r4.js", 1u << 20, "max-age=31536000, immutable"},
      {"/assets/index-DfP7Sh84.css", 6, "max-age=31536000, immutable"},
      {"/assets/made-up.js", kIndex.size(), ""},
      {"/index.html", kIndex.size(), ""},
  };
  for (const auto &k : cases) {
    for (const char *accept : {"br", "gzip, deflate, br", "identity"}) {
      SCOPED_TRACE(std::string(k.path) + " " + accept);
      const auto res = fetch(server().port, http::verb::get, k.path, {{"Accept-Encoding", accept}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->result_int(), 200);
      EXPECT_EQ(res->count("Content-Encoding"), 0u);
      EXPECT_EQ(res->body().size(), k.size);
      EXPECT_EQ(header(*res, "Content-Length"), std::to_string(k.size));
      EXPECT_EQ(header(*res, "Cache-Control"), k.cache);
    }
  }
}

// HEAD reports the full type and length but sends no body. A POST carrying a body of its own gets
// the same file a GET would.
TEST(LocalServer, AnswersAnyMethodAndHeadWithoutBody) {
  const auto head = fetch(server().port, http::verb::head, "/start-bg.png");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->result_int(), 200);
  EXPECT_EQ(header(*head, "Content-Type"), "image/png");
  EXPECT_EQ(header(*head, "Content-Length"), std::to_string(kPng.size()));
  EXPECT_TRUE(head->body().empty());
  const auto post =
      fetch(server().port, http::verb::post, "/index.html", {{"Content-Type", "text/plain"}}, "x");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->result_int(), 200);
  EXPECT_EQ(post->body(), kIndex);
}

namespace {

// A client that writes what it is told, byte for byte.
class RawClient {
public:
  // Connects to the first address of "localhost" that answers, as browsers do.
  // A receive buffer may be asked for, before connecting (which fixes the
  // window the client offers).
  explicit RawClient(std::uint16_t port, int receive_buffer = 0) {
    // Only the socket type is set, so both IPv4 and IPv6 addresses come back, in the resolver's
    // order. If getaddrinfo fails, fd_ stays -1 and connected_ stays false, so every later send
    // fails.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo("localhost", std::to_string(port).c_str(), &hints, &found) != 0)
      return;
    for (auto *a = found; a && !connected_; a = a->ai_next) {
      // Closes the socket left from a failed attempt before making the next one.
      if (fd_ >= 0)
        ::close(fd_);
      fd_ = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Set before connect, because the window offered during the handshake is fixed by the buffer
      // size at that moment.
      if (receive_buffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
      connected_ = ::connect(fd_, a->ai_addr, a->ai_addrlen) == 0;
    }
    ::freeaddrinfo(found);
    // The 15 s receive timeout is what ends read_all when the server goes silent. It is applied
    // even when no connect succeeded.
    timeval tv{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool connected() const { return connected_; }
  // True only when one call took the whole string; a partial send counts as failure.
  bool send(const std::string &s) {
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // Everything until the server closes (or 15 s of silence).
  std::string read_all() {
    std::string out;
    char buf[65536];
    for (;;) {
      // 0 at an orderly close, and -1 on timeout or reset. Either ends the read with whatever has
      // been gathered.
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0)
        return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Never reads, but keeps sending a blank line now and then: a server that
  // closed its end answers that with a reset. Whether one came within `bound`.
  bool reset_within(std::chrono::seconds bound) {
    // Each round sends two bytes, then polls for up to 100 ms. With no events requested, poll
    // reports only POLLERR and POLLHUP, which it always reports. Gives false once bound has
    // passed.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      ::send(fd_, "\r\n", 2, MSG_NOSIGNAL);
      pollfd p{fd_, 0, 0};
      if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLERR | POLLHUP)))
        return true;
    }
    return false;
  }

private:
  int fd_ = -1;
  bool connected_ = false;
};

// Everything before the first CRLF: the whole answer if there is none, and "" for an empty answer.
std::string status_line(const std::string &answer) { return answer.substr(0, answer.find("\r\n")); }

} // namespace

// Each case gets a connection of its own, and Connection: close lets read_all end when the server
// closes. The HTTP/1.0 case has no Host or Connection header and relies on 1.0 closing by default.
// Any method token is served as a GET. A malformed line, header, length or target gets 400, and
// bodies that are too large, chunked or have an oversized head each get their own status.
TEST(LocalServer, AnswersEveryMethodAndRefusesBrokenRequests) {
  struct Case {
    std::string what;
    std::string request;
    std::string status;
  };
  const std::string end = "Host: localhost\r\nConnection: close\r\n\r\n";
  const Case cases[] = {
      {"a method of another protocol", "PROPFIND / HTTP/1.1\r\n" + end, "HTTP/1.1 200 OK"},
      {"a made-up method", "BREW /index.html HTTP/1.1\r\n" + end, "HTTP/1.1 200 OK"},
      {"a body that is dropped", "MKCOL / HTTP/1.1\r\nContent-Length: 5\r\n" + end + "hello",
       "HTTP/1.1 200 OK"},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
      {"no version", "GET /\r\n" + end, "HTTP/1.1 400 Bad Request"},
      {"a method that is no token", "G(T / HTTP/1.1\r\n" + end, "HTTP/1.1 400 Bad Request"},
      {"another version", "GET / HTTP/2.0\r\n" + end, "HTTP/1.1 505 HTTP Version Not Supported"},
      {"a header without a colon", "GET / HTTP/1.1\r\nnocolon\r\n" + end,
       "HTTP/1.1 400 Bad Request"},
      {"a length that is no number", "GET / HTTP/1.1\r\nContent-Length: -1\r\n" + end,
       "HTTP/1.1 400 Bad Request"},
      {"a huge body", "PUT / HTTP/1.1\r\nContent-Length: 999999999999\r\n" + end,
       "HTTP/1.1 413 Payload Too Large"},
      {"a streamed body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + end,
       "HTTP/1.1 501 Not Implemented"},
      {"a head beyond 64 KiB",
       "GET / HTTP/1.1\r\nX-Long: " + std::string(70000, 'a') + "\r\n" + end,
       "HTTP/1.1 431 Request Header Fields Too Large"},
      // Where two readers of the same bytes could disagree on where a
      // request ends.
      {"two different lengths",
       "GET / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n" + end + "hello",
       "HTTP/1.1 400 Bad Request"},
      {"a length beside a streamed body",
       "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n" + end + "hello",
       "HTTP/1.1 400 Bad Request"},
      {"a space before the colon", "GET / HTTP/1.1\r\nContent-Length : 5\r\n" + end + "hello",
       "HTTP/1.1 400 Bad Request"},
      {"a header name that is no token", "GET / HTTP/1.1\r\nX(y): 1\r\n" + end,
       "HTTP/1.1 400 Bad Request"},
      {"a control character in a value",
       "GET / HTTP/1.1\r\nX-Y: a" + std::string(1, '\0') + "b\r\n" + end,
       "HTTP/1.1 400 Bad Request"},
      {"a control character in the target", "GET /\x01 HTTP/1.1\r\n" + end,
       "HTTP/1.1 400 Bad Request"},
      {"bare line feeds", "GET / HTTP/1.1\nHost: localhost\nConnection: close\n\n",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(server().port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.request));
    const auto answer = client.read_all();
    EXPECT_EQ(status_line(answer), c.status);
    // PROPFIND on / and BREW on /index.html both end with the index page. MKCOL's five-byte body
    // is dropped rather than read as a second request.
    if (c.status.ends_with("200 OK")) {
      EXPECT_TRUE(answer.ends_with(kIndex)) << answer;
    }
  }
}

// Each of 32 clients sends a request line and then one header line every 500 ms, never the blank
// line that ends the head. Because they never fall silent, only a limit on the whole head can
// close them.
TEST(LocalServer, SlowClientsNeitherBlockOthersNorHoldTheirConnections) {
  // Many clients that send one header line at a time and never finish.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 32; ++i) {
    slow.push_back(std::make_unique<RawClient>(server().port));
    ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\n"));
  }
  std::atomic<bool> stop{false};
  std::thread dribble([&] {
    for (int n = 0; !stop; ++n) {
      for (auto &c : slow)
        c->send("X-Line-" + std::to_string(n) + ": 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // Everyone else is served meanwhile.
  for (int i = 0; i < 10; ++i) {
    RawClient client(server().port);
    ASSERT_TRUE(client.send("GET /index.html HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(status_line(client.read_all()), "HTTP/1.1 200 OK");
  }
  // A slow head runs out of time although it never stops: the server closes.
  const auto started = std::chrono::steady_clock::now();
  // The server must close without answering. The 14 s bound separates that close from RawClient's
  // own 15 s timeout, which would also make read_all return "".
  EXPECT_EQ(slow.front()->read_all(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(14));
  // The dribble thread uses slow by reference, so it is stopped and joined before slow goes out of
  // scope.
  stop = true;
  dribble.join();
}

TEST(LocalServer, ClosesClientsThatStopReading) {
  // Each asks for many large answers at once and reads none of them, so
  // the server's writes stall once the buffers between them are full.
  std::string requests;
  // Sixteen pipelined requests for the 1 MiB file, 16 MiB of answers per client, against a
  // 4096-byte receive buffer. The server's writes fill the buffers quickly and then stall.
  for (int i = 0; i < 16; ++i)
    requests += "GET /assets/big-Q1w2e3r4.js HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(std::make_unique<RawClient>(server().port, 4096));
    ASSERT_TRUE(stalled.back()->connected());
    ASSERT_TRUE(stalled.back()->send(requests));
  }
  // Everyone else is served meanwhile.
  RawClient client(server().port);
  ASSERT_TRUE(client.send("GET /index.html HTTP/1.1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(status_line(client.read_all()), "HTTP/1.1 200 OK");
  // The server gives up on each within its write deadline.
  for (auto &c : stalled)
    EXPECT_TRUE(c->reset_within(std::chrono::seconds(25)));
}

TEST(LocalServer, DoesNotStartWhenThePortIsTaken) {
  // Reusing the port from the shared server is avoided by asking for another free one.
  const auto port = *vorlan::find_free_port();
  // Taken on every address "localhost" resolves to.
  net::io_context io;
  net::ip::tcp::acceptor v4(io), v6(io);
  // Open, set the option, bind and listen, each step only if the one before succeeded. Returns
  // whether the acceptor ended up listening.
  auto take = [port](net::ip::tcp::acceptor &acceptor, const char *address) {
    const net::ip::tcp::endpoint at(net::ip::make_address(address), port);
    boost::system::error_code ec;
    acceptor.open(at.protocol(), ec);
    if (!ec)
      acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
      acceptor.bind(at, ec);
    if (!ec)
      acceptor.listen(net::socket_base::max_listen_connections, ec);
    return !ec;
  };
  ASSERT_TRUE(take(v4, "127.0.0.1"));
  take(v6, "::1"); // a machine without IPv6 has nothing to take there
  testing::internal::CaptureStderr();
  // Called on this thread, so the failure comes back as a false return value, with its message
  // written to stderr.
  EXPECT_FALSE(localhost_plugin::run_server(read_fixture, port, nullptr));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to spawn server"),
            std::string::npos);
}

// With not even index.html to fall back on, the lookup gives nothing.
TEST(LocalServer, LookupWithoutIndexGivesNothing) {
  auto none = [](const std::string &) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_FALSE(shell::lookup_asset(none, "/").has_value());
}

// A decoded byte that is not valid UTF-8 becomes the three-byte UTF-8 replacement character.
// Malformed (%zz) or truncated (%4) escapes are kept literally.
TEST(LocalServer, PercentDecodingReplacesInvalidUtf8) {
  EXPECT_EQ(shell::percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(shell::percent_decode("/%FF"), "/\xEF\xBF\xBD");
  EXPECT_EQ(shell::percent_decode("/%zz%4"), "/%zz%4");
}
