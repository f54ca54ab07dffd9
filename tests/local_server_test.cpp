// The local web server as the web views meet it: paths, fallbacks and types.
#include "free_port.hpp"
#include "localhost_plugin.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kIndex = "<!DOCTYPE html><html><body>index</body></html>";
const std::string kSplash = "<!doctype html><title>splash</title>";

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

std::optional<std::string> read_fixture(const std::string &key) {
  auto it = files().find(key);
  if (it == files().end())
    return std::nullopt;
  return it->second;
}

struct Server {
  std::uint16_t port;
  Server() : port(*vorlan::find_free_port()) {
    std::thread([p = port] { localhost_plugin::run_server(read_fixture, p, nullptr); }).detach();
    httplib::Client c("localhost", port);
    for (int i = 0; i < 200; ++i) {
      if (c.Get("/"))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

Server &server() {
  static Server s;
  return s;
}

} // namespace

TEST(LocalServer, ServesEmbeddedFilesByTheLookupRules) {
  httplib::Client c("localhost", server().port);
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
    SCOPED_TRACE(k.path);
    auto res = c.Get(k.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, k.body);
    EXPECT_EQ(res->get_header_value("Content-Type"), k.type);
    EXPECT_FALSE(res->has_header("Content-Security-Policy"));
  }
}

// Files go out as they are stored, however the web view asks; the hashed
// ones under assets/ may be kept by its cache.
TEST(LocalServer, AnswersUncompressedWithCacheHeadersForHashedFiles) {
  httplib::Client c("localhost", server().port);
  c.set_decompress(false);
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
      auto res = c.Get(k.path, {{"Accept-Encoding", accept}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_FALSE(res->has_header("Content-Encoding"));
      EXPECT_EQ(res->body.size(), k.size);
      EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(k.size));
      EXPECT_EQ(res->get_header_value("Cache-Control"), k.cache);
    }
  }
}

TEST(LocalServer, AnswersAnyMethodAndHeadWithoutBody) {
  httplib::Client c("localhost", server().port);
  auto head = c.Head("/start-bg.png");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Type"), "image/png");
  EXPECT_TRUE(head->body.empty());
  auto post = c.Post("/index.html", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(post->body, kIndex);
}

TEST(LocalServer, DoesNotStartWhenThePortIsTaken) {
  const auto port = *vorlan::find_free_port();
  // Taken on every address "localhost" resolves to.
  httplib::Server v4, v6;
  for (auto *s : {&v4, &v6})
    s->set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
  ASSERT_TRUE(v4.bind_to_port("127.0.0.1", port));
  v6.bind_to_port("::1", port);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(localhost_plugin::run_server(read_fixture, port, nullptr));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to spawn server"),
            std::string::npos);
}

TEST(LocalServer, LookupWithoutIndexGivesNothing) {
  auto none = [](const std::string &) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_FALSE(shell::lookup_asset(none, "/").has_value());
}

TEST(LocalServer, PercentDecodingReplacesInvalidUtf8) {
  EXPECT_EQ(shell::percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(shell::percent_decode("/%FF"), "/\xEF\xBF\xBD");
  EXPECT_EQ(shell::percent_decode("/%zz%4"), "/%zz%4");
}
