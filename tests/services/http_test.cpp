// The HTTP service: its scope, its limits, the bodies it hands over, and
// requests that never wait behind stalled ones.
#include "services_fixture.hpp"
#include "support/http_recorder.hpp"
#include "support/peers.hpp"

#include "lib.hpp"

#include "shell/http_limits.hpp"
#include "shell/text.hpp"

using services_test::Services;

using shell::json;

namespace {

TEST_F(Services, RequestsToSilentServersEndAndNeverHoldFileWork) {
  testing_support::SilentPeer peer;
  // Without a time-out of its own a request still ends.
  shell::set_stall_time(std::chrono::seconds(1));
  const auto lone = h.call("shell:http|fetch", {{"url", peer.url()}});
  shell::set_stall_time(std::chrono::seconds(30));
  EXPECT_FALSE(lone.ok);
  EXPECT_NE(lone.value, "test harness: no reply");

  // More waiting requests than the blocking pool has threads: file work
  // still answers at once.
  const std::string origin = shell::origin_of(h.app->app_url());
  constexpr int kRequests = 520;
  for (int i = 0; i < kRequests; ++i) {
    const json m = {{"id", 100000 + i},
                    {"cmd", "shell:http|fetch"},
                    {"args", {{"url", peer.url()}, {"timeout", 1500}}}};
    h.app->handle_page_message("main", origin, m.dump());
  }
  const auto r = h.call("shell:fs|exists", {{"path", data + "/x"}});
  EXPECT_EQ(r.value, false);
  auto fetch_replies = [&] {
    int n = 0;
    for (const auto &m : h.backend().sent["main"])
      n += m["kind"] == "reply" && m["id"].is_number() && m["id"].get<int>() >= 100000;
    return n;
  };
  EXPECT_EQ(fetch_replies(), 0);
  // Every request ends with its time-out.
  EXPECT_TRUE(h.backend().pump_until([&] { return fetch_replies() == kRequests; },
                                     std::chrono::seconds(60)));
}

TEST_F(Services, AnswersTooLargeToTakeInEndWithAClearError) {
  constexpr std::size_t limit = 64u << 20;
  static_assert(limit == shell::kLargestAnswer);
  const std::string too_large = "the answer is larger than 67108864 bytes once decoded";
  const std::string bomb =
      testing_support::gzip_of_zeros(256u << 20); // 256 MiB of zeros in 256 KiB
  struct Case {
    std::string name;
    testing_support::HttpReply reply;
    std::size_t body; // the answer's body length when it is taken in
  };
  const Case cases[] = {
      {"gzip that inflates to 256 MiB",
       {.raw = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
               std::to_string(bomb.size()) + "\r\n\r\n" + bomb},
       0},
      {"a body one byte over", {.body = std::string(limit + 1, 'b')}, 0},
      // Well within: the size of a session list of 50,000 customers.
      {"a body of 17 MB", {.body = std::string(17'000'000, 'b')}, 17'000'000},
  };
  for (const auto &c : cases) {
    testing_support::HttpRecorder server([&](std::size_t, const auto &) { return c.reply; });
    const auto r = h.call("shell:http|fetch", {{"url", server.url()}});
    if (c.body == 0) {
      EXPECT_EQ(r.value, too_large) << c.name;
    } else {
      ASSERT_TRUE(r.ok) << c.name << ": " << r.value;
      EXPECT_EQ(r.value["body"].get<std::string>().size(), c.body) << c.name;
    }
  }

  // A peer that trickles is cut off by the longest time a request may take,
  // whatever time-out the page asked for.
  testing_support::TricklingPeer peer;
  shell::set_longest_request_time(std::chrono::seconds(2));
  const auto r = h.call("shell:http|fetch", {{"url", peer.url()}, {"timeout", 86'400'000}});
  shell::set_longest_request_time(std::chrono::seconds(120));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().rfind("Operation timed out after 20", 0), 0u) << r.value;
}

TEST_F(Services, UploadsNeverWaitBehindRequestsToStalledServers) {
  h.app->register_plugin(vorlan::init());
  std::ofstream(data + "/pic.png") << "picture";
  testing_support::HttpRecorder server;
  const std::string origin = shell::origin_of(h.app->app_url());
  auto stalled = std::make_unique<testing_support::SilentPeer>();
  constexpr int kStalled = 200;
  for (int i = 0; i < kStalled; ++i) {
    const json m = {{"id", 100000 + i},
                    {"cmd", "shell:http|fetch"},
                    {"args", {{"url", stalled->url()}, {"timeout", 20000}}}};
    h.app->handle_page_message("main", origin, m.dump());
  }
  auto fetch_replies = [&] {
    int n = 0;
    for (const auto &m : h.backend().sent["main"])
      n += m["kind"] == "reply" && m["id"].is_number() && m["id"].get<int>() >= 100000;
    return n;
  };
  const std::pair<std::string, json> uploads[] = {
      {"plugin:vorlan|upload_file",
       {{"url", server.url()}, {"path", data + "/pic.png"}, {"headers", json::object()}}},
      {"plugin:vorlan|fragment_upload_file",
       {{"id", 7},
        {"url", server.url()},
        {"filePath", data + "/pic.png"},
        {"headers", json::object()}}},
  };
  for (const auto &[cmd, args] : uploads) {
    const auto r = h.call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.value;
    EXPECT_EQ(r.value, nullptr) << cmd;
  }
  // Both were sent while every stalled request still waited.
  EXPECT_EQ(server.count(), 2u);
  EXPECT_EQ(fetch_replies(), 0);
  stalled.reset(); // the waiting connections are refused: the requests end
  EXPECT_TRUE(h.backend().pump_until([&] { return fetch_replies() == kStalled; },
                                     std::chrono::seconds(60)));
}

// A page's request to a healthy server is answered while any number of
// its requests to a server that never answers still wait; those then end
// with their own time-out.
TEST_F(Services, FetchesNeverWaitBehindFetchesToStalledServers) {
  testing_support::HttpRecorder healthy;
  const std::string origin = shell::origin_of(h.app->app_url());
  testing_support::SilentPeer stalled;
  constexpr int kStalled = 200;
  constexpr int kFirstId = 200000;
  for (int i = 0; i < kStalled; ++i) {
    const json m = {{"id", kFirstId + i},
                    {"cmd", "shell:http|fetch"},
                    {"args", {{"url", stalled.url()}, {"timeout", 5000}}}};
    h.app->handle_page_message("main", origin, m.dump());
  }
  auto stalled_replies = [&] {
    std::vector<json> out;
    for (const auto &m : h.backend().sent["main"])
      if (m["kind"] == "reply" && m["id"].is_number() && m["id"].get<int>() >= kFirstId)
        out.push_back(m);
    return out;
  };
  const auto r = h.call("shell:http|fetch", {{"url", healthy.url("/api/ok")}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["status"], 200) << r.value;
  EXPECT_EQ(healthy.count(), 1u);
  EXPECT_TRUE(stalled_replies().empty()) << "a stalled request ended before the healthy one";

  ASSERT_TRUE(h.backend().pump_until([&] { return stalled_replies().size() == kStalled; },
                                     std::chrono::seconds(60)));
  for (const auto &m : stalled_replies()) {
    ASSERT_EQ(m["ok"], false) << m;
    const auto text = m["value"].get<std::string>();
    EXPECT_EQ(text.rfind("Operation timed out after ", 0), 0u) << text;
    EXPECT_NE(text.find(" milliseconds with 0 bytes received"), std::string::npos) << text;
  }
}

// A caller that reads the body as JSON gets a well-formed JSON body as the
// value itself, digit for digit; any other body stays the text it was.
TEST_F(Services, BodiesReadAsJsonComeAsTheirValue) {
  const std::string big = R"({"Code":0,"Result":{"Id":9007199254740993,"Message":"你好 \"x\""}})";
  struct Case {
    std::string name;
    testing_support::HttpReply reply;
    bool as_json;
    std::optional<std::string> json; // the "json" value's text, else a "body" of the body
  };
  const Case cases[] = {
      {"a JSON body", {.status = 200, .content_type = "application/json", .body = big}, true, big},
      {"a JSON body of a failed answer",
       {.status = 500, .content_type = "application/json", .body = "[1, 2.5e3, null]"},
       true,
       "[1,2500.0,null]"},
      {"the same body, not asked for",
       {.content_type = "application/json", .body = big},
       false,
       {}},
      {"a page",
       {.status = 502, .content_type = "text/html", .body = "<html>bad</html>"},
       true,
       {}},
      {"a cut answer", {.content_type = "application/json", .body = R"({"Code":0,)"}, true, {}},
      {"an empty body", {.status = 204, .body = ""}, true, {}},
      {"a lone surrogate", {.content_type = "application/json", .body = R"(["\ud800"])"}, true, {}},
  };
  for (const auto &c : cases) {
    testing_support::HttpRecorder server([&](std::size_t, const auto &) { return c.reply; });
    const auto r = h.call("shell:http|fetch", {{"url", server.url()}, {"json", c.as_json}});
    ASSERT_TRUE(r.ok) << c.name << ": " << r.value;
    EXPECT_EQ(r.value["status"], c.reply.status) << c.name;
    EXPECT_EQ(r.value["url"], server.url()) << c.name;
    EXPECT_TRUE(r.value["headers"].is_object()) << c.name;
    EXPECT_EQ(r.value.size(), 4u) << c.name << ": " << r.value;
    if (c.json) {
      EXPECT_FALSE(r.value.contains("body")) << c.name;
      EXPECT_EQ(r.value["json"].dump(), json::parse(*c.json).dump()) << c.name;
    } else {
      EXPECT_FALSE(r.value.contains("json")) << c.name;
      EXPECT_EQ(r.value["body"], c.reply.body) << c.name;
    }
  }
  // The id past 2^53 is the server's to the digit.
  testing_support::HttpRecorder server([&](std::size_t, const auto &) {
    return testing_support::HttpReply{.content_type = "application/json", .body = big};
  });
  const auto r = h.call("shell:http|fetch", {{"url", server.url()}, {"json", true}});
  EXPECT_EQ(r.value["json"]["Result"]["Id"].dump(), "9007199254740993");
  EXPECT_EQ(r.value["json"]["Result"]["Message"], "你好 \"x\"");
  // An argument of the wrong kind is refused as every argument is.
  const auto wrong = h.call("shell:http|fetch", {{"url", server.url()}, {"json", "yes"}});
  EXPECT_FALSE(wrong.ok);
}

TEST(ServiceRules, HttpScope) {
  const std::vector<std::string> scope = {"https://*/", "http://*/"};
  const std::vector<std::pair<std::string, bool>> table = {
      {"https://example.com/api/x?y=1", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTP://Host", true},
      {"https://user@host/p", true},
      {"http://[::1]:9/", true},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"http:///nohost", false},
      {"https://", false},
      {"example.com", false},
      {"http://:80/", false},
  };
  for (const auto &[url, allowed] : table)
    EXPECT_EQ(shell::services::http_allowed(scope, url), allowed) << url;
  EXPECT_FALSE(shell::services::http_allowed({"https://*/"}, "http://example.com/"));
  EXPECT_TRUE(shell::services::http_allowed({"https://api.example.com/v1/*"},
                                            "https://api.example.com/v1/x"));
  EXPECT_FALSE(shell::services::http_allowed({"https://api.example.com/v1/*"},
                                             "https://api.example.com/v2/x"));
}

// A body handed over reads as the same text as one looked at, whatever
// its marks and charset: only plain well-formed UTF-8 is kept as it is.
TEST(ServiceRules, BodyTakenOrViewedDecodesAlike) {
  struct Case {
    std::string content_type, body, text;
  };
  const Case cases[] = {
      {"application/json", "{\"m\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}",
       "{\"m\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}"},
      {"application/json; charset=utf-8", "ok\xFF", "ok\xEF\xBF\xBD"},
      {"text/plain", "\xEF\xBB\xBFok", "ok"},                         // the mark goes
      {"text/plain; charset=latin1", "\xC3\xA9", "\xC3\x83\xC2\xA9"}, // UTF-8 bytes, read as latin1
      {"text/plain; charset=GBK", "\xc4\xe3\xba\xc3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"", "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(shell::decode_body(std::string_view(c.body), c.content_type), c.text) << c.body;
    EXPECT_EQ(shell::decode_body(std::string(c.body), c.content_type), c.text) << c.body;
  }
}

} // namespace
