// upload_file and fragment_upload_file against a local server that records
// every request, driven through the command road.
#include "fixture.hpp"
#include "lib.hpp"
#include "shell/http_limits.hpp"
#include "shell/text.hpp"
#include "support/fake_backend.hpp"
#include "support/http_recorder.hpp"

#include <gtest/gtest.h>

using files_test::TempDir;
using shell::json;
using testing_support::FormPart;
using testing_support::Harness;
using testing_support::HttpRecorder;
using testing_support::HttpReply;
using testing_support::HttpRequest;

namespace {

// The event name under which fragment uploads report each part's progress.
constexpr const char *kProgress = "fragment_upload_file://progress";

// The events and the reply a page got, in arrival order.
struct Seen {
  // Each progress event's payload, in the order the events arrived.
  std::vector<json> events; // payloads of progress events
  // Kept parallel to events: each event's windowLabel, or "" when that field is not a string.
  std::vector<std::string> sources;
  // True when the reply was the last message sent to the window, which means every event came
  // before it.
  bool reply_last = false;
};

// Scans everything sent to one window label in order; reply_last is set anew at each reply, so
// only the last reply decides it.
Seen seen_by(Harness &h, const std::string &label = "main") {
  Seen s;
  const auto &messages = h.backend().sent[label];
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto &m = messages[i];
    if (m["kind"] == "event" && m["event"] == kProgress) {
      s.events.push_back(m["payload"]);
      s.sources.push_back(m["windowLabel"].is_string() ? m["windowLabel"].get<std::string>() : "");
    }
    if (m["kind"] == "reply")
      s.reply_last = i + 1 == messages.size();
  }
  return s;
}

json upload_args(std::uint32_t id, const std::string &url, const std::string &path,
                 json headers = json::object()) {
  // These are the four arguments fragment_upload_file requires; a missing one would fail the
  // argument check.
  return {{"id", id}, {"url", url}, {"filePath", path}, {"headers", std::move(headers)}};
}

// at() throws when the part is missing, so a malformed form does not index past the end.
std::string field(const std::vector<FormPart> &parts, std::size_t i) { return parts.at(i).body; }

TEST(FragmentUpload, SendsOnePartPerMebibyteWithItsFormAndEvents) {
  struct Part {
    std::uint64_t number, start, end, length;
  };
  struct Case {
    std::size_t size;
    std::uint64_t chunks;
    std::vector<Part> parts;
  };
  // Each part is number, start, end, length. The cases show that Chunks is the whole number of MiB
  // in the file: 2621440 bytes is 2.5 MiB and gives Chunks 2 but three parts. End is always start
  // plus 1 MiB, even for a short last part. An empty file sends no request at all.
  const Case cases[] = {
      {0, 0, {}},
      {1000, 0, {{0, 0, 1048576, 1000}}},
      {2097152, 2, {{0, 0, 1048576, 1048576}, {1, 1048576, 2097152, 1048576}}},
      {2621440,
       2,
       {{0, 0, 1048576, 1048576}, {1, 1048576, 2097152, 1048576}, {2, 2097152, 3145728, 524288}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("file of " + std::to_string(c.size) + " bytes");
    TempDir dir;
    const auto path = dir.file("clip.mp4", c.size);
    // The reply body carries the request's index, so each event's content can be matched to its
    // part.
    HttpRecorder server([](std::size_t i, const HttpRequest &) {
      return HttpReply{200, "application/json", "{\"part\":" + std::to_string(i) + "}"};
    });
    Harness h({vorlan::init()});
    const auto r = h.call("plugin:vorlan|fragment_upload_file",
                          upload_args(77, server.url(), path, {{"Authorization", "tok"}}));
    ASSERT_TRUE(r.ok) << r.value;
    // Fragment uploads answer null; the server's answers arrive only as events.
    EXPECT_TRUE(r.value.is_null());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.parts.size());
    const auto seen = seen_by(h);
    ASSERT_EQ(seen.events.size(), c.parts.size());
    EXPECT_TRUE(seen.reply_last);
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      const auto &want = c.parts[i];
      const auto &req = requests[i];
      EXPECT_EQ(req.method, "POST");
      EXPECT_EQ(req.target, "/upload");
      // Header names are looked up in lower case.
      EXPECT_EQ(req.headers.at("authorization"), "tok");
      const auto parts = testing_support::parse_multipart(req);
      // The form always has eight parts in this fixed order, with the file's bytes last.
      ASSERT_EQ(parts.size(), 8U);
      const std::vector<std::string> dispositions = {
          "form-data; name=\"Filename\"", "form-data; name=\"PartNumber\"",
          "form-data; name=\"Chunks\"",   "form-data; name=\"Start\"",
          "form-data; name=\"End\"",      "form-data; name=\"Total\"",
          "form-data; name=\"Size\"",     "form-data; name=\"file\"; filename=\"clip.mp4\""};
      for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ(parts[k].disposition, dispositions[k]);
      EXPECT_EQ(field(parts, 0), "clip.mp4");
      EXPECT_EQ(field(parts, 1), std::to_string(want.number));
      EXPECT_EQ(field(parts, 2), std::to_string(c.chunks));
      EXPECT_EQ(field(parts, 3), std::to_string(want.start));
      EXPECT_EQ(field(parts, 4), std::to_string(want.end));
      // Total is the file's whole size, while Size is always the fixed chunk size of 1048576.
      EXPECT_EQ(field(parts, 5), std::to_string(c.size));
      EXPECT_EQ(field(parts, 6), "1048576");
      EXPECT_EQ(parts[7].body.size(), want.length);
      EXPECT_TRUE(parts[7].body == files_test::pattern(want.start, want.length));

      // Progress counts the bytes sent so far; for the 2621440-byte file it goes 1048576, 2097152,
      // 2621440.
      sent += want.length;
      const json event = {{"id", 77},
                          {"progress", sent},
                          {"total", c.size},
                          {"content", "{\"part\":" + std::to_string(i) + "}"}};
      EXPECT_EQ(seen.events[i].dump(), event.dump());
      EXPECT_EQ(seen.sources[i], "main");
    }
    // One client for the whole upload: its parts share a connection.
    if (!c.parts.empty()) {
      // All parts must travel over one connection, which shows a single client is used for the
      // whole upload.
      EXPECT_EQ(server.connections(), 1U);
    }
  }
}

TEST(FragmentUpload, AnErrorStatusDoesNotStopLaterParts) {
  TempDir dir;
  const auto path = dir.file("v.mp4", 2621440);
  // Only the first part gets a 500 status; the later parts succeed.
  HttpRecorder server([](std::size_t i, const HttpRequest &) {
    if (i == 0)
      return HttpReply{500, "text/plain; charset=utf-8", "服务器错误"};
    return HttpReply{200, "text/plain", "fine " + std::to_string(i)};
  });
  Harness h({vorlan::init()});
  const auto r = h.call("plugin:vorlan|fragment_upload_file", upload_args(5, server.url(), path));
  ASSERT_TRUE(r.ok);
  // The 500 does not stop the upload, so all three parts are still sent.
  EXPECT_EQ(server.count(), 3U);
  const auto seen = seen_by(h);
  ASSERT_EQ(seen.events.size(), 3U);
  // An error status's body still becomes that part's content.
  EXPECT_EQ(seen.events[0]["content"], "服务器错误");
  EXPECT_EQ(seen.events[1]["content"], "fine 1");
  EXPECT_EQ(seen.events[2]["progress"], 2621440);
}

TEST(FragmentUpload, WhatCannotBeSentEndsWithNullAndNoEvent) {
  TempDir dir;
  const auto path = dir.file("a.png", 3000);
  // A port that was free a moment ago: nothing listens there.
  int closed_port;
  {
    // The recorder is destroyed at the end of this block, which frees the port so connections to
    // it are refused.
    HttpRecorder gone;
    closed_port = gone.port();
  }
  HttpRecorder server;
  struct Case {
    std::string what;
    std::string url;
    json headers;
  };
  // Each case covers a different failure: nothing listening, a bad URL, and header values or names
  // that cannot be sent. In every one the command answers ok with null and raises no event.
  const Case cases[] = {
      {"nothing listening", "http://127.0.0.1:" + std::to_string(closed_port) + "/up",
       json::object()},
      {"an address that does not parse", "http://[::1/up", json::object()},
      {"a header value with a line feed", server.url(), {{"X-Note", "a\nb"}}},
      {"a header value with DEL", server.url(), {{"X-Note", "a\x7f"}}},
      {"a header name with a blank", server.url(), {{"Bad Name", "v"}}},
      {"an empty header name", server.url(), {{"", "v"}}},
  };
  for (const auto &c : cases) {
    Harness h({vorlan::init()});
    const auto r =
        h.call("plugin:vorlan|fragment_upload_file", upload_args(1, c.url, path, c.headers));
    EXPECT_TRUE(r.ok) << c.what;
    EXPECT_TRUE(r.value.is_null()) << c.what;
    EXPECT_TRUE(seen_by(h).events.empty()) << c.what;
  }
  // No case reached the server, so invalid headers are refused before any request is made.
  EXPECT_EQ(server.count(), 0U);

  // A tab is allowed inside a value, and the pairs reach the server.
  Harness h({vorlan::init()});
  const auto r = h.call("plugin:vorlan|fragment_upload_file",
                        upload_args(1, server.url(), path, {{"X-Note", "a\tb"}, {"X-Empty", ""}}));
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(server.count(), 1U);
  EXPECT_EQ(server.requests()[0].headers.at("x-note"), "a\tb");
  EXPECT_EQ(server.requests()[0].headers.count("x-empty"), 1U);
  EXPECT_EQ(seen_by(h).events.size(), 1U);
}

TEST(FragmentUpload, DecodesTheAnswerByItsCharset) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string text;
  };
  // A byte-order mark overrides the declared charset, and a UTF-8 mark is removed. A quoted label
  // such as "gb2312" is recognised. Without a charset the body is read as UTF-8. An unknown label
  // falls back to lossy UTF-8, which turns the 0xff byte into U+FFFD. latin1 is read as
  // windows-1252.
  const Case cases[] = {
      {"text/plain; charset=GBK", "\xc4\xe3\xba\xc3", "你好"},
      {"text/html;charset=\"gb2312\"", "\xc4\xe3\xba\xc3", "你好"},
      {"application/json", "{\"m\":\"你好\"}", "{\"m\":\"你好\"}"},
      {"text/plain; charset=nonsense", "ok\xff", "ok\xEF\xBF\xBD"},
      {"text/plain; charset=GBK", "\xFF\xFE\x60\x4f\x7d\x59", "你好"}, // the mark wins
      {"text/plain", "\xFE\xFF\x4f\x60\x59\x7d", "你好"},
      {"text/plain", "\xEF\xBB\xBFok", "ok"},
      {"text/plain; charset=Shift_JIS", "\x82\xa0", "あ"},
      {"text/plain; charset=latin1", "caf\xe9", "café"},
      {"", "plain", "plain"},
  };
  TempDir dir;
  const auto path = dir.file("a.txt", 10);
  for (const auto &c : cases) {
    // A new server for each case; it captures c by reference, which is valid only while that
    // iteration runs.
    HttpRecorder server([&](std::size_t, const HttpRequest &) {
      return HttpReply{200, c.content_type, c.body};
    });
    Harness h({vorlan::init()});
    const auto r = h.call("plugin:vorlan|fragment_upload_file", upload_args(9, server.url(), path));
    ASSERT_TRUE(r.ok);
    const auto seen = seen_by(h);
    ASSERT_EQ(seen.events.size(), 1U) << c.content_type;
    EXPECT_EQ(seen.events[0]["content"], c.text) << c.content_type;
  }
}

TEST(FragmentUpload, AnAnswerBodyThatBreaksOffOrIsTooLargeFailsTheUpload) {
  TempDir dir;
  const auto path = dir.file("a.bin", 1048576 + 10);
  HttpReply broken;
  // The headers promise 100 bytes but fewer follow, so the body cannot be read in full.
  broken.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a little";
  // More than an answer may bring in: it would become a progress event.
  const HttpReply huge{200, "text/plain", std::string(shell::kLargestAnswer + 1, 'h')};
  // Only the second part gets the bad answer, and the first part's answer is normal.
  for (const auto &second : {broken, huge}) {
    HttpRecorder server([&](std::size_t i, const HttpRequest &) {
      return i == 0 ? HttpReply{200, "text/plain", "first"} : second;
    });
    Harness h({vorlan::init()});
    const auto r = h.call("plugin:vorlan|fragment_upload_file", upload_args(3, server.url(), path));
    // A body that cannot be read fails the whole command with this text, unlike an error status.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "error decoding response body");
    const auto seen = seen_by(h);
    ASSERT_EQ(seen.events.size(), 1U); // the first part's stays raised
    EXPECT_EQ(seen.events[0]["content"], "first");
    // The file is 1 MiB plus 10 bytes, so two parts, and both requests were made before the
    // failure.
    EXPECT_EQ(server.count(), 2U);
  }
}

TEST(FragmentUpload, AMissingFileFailsBeforeAnyRequest) {
  TempDir dir;
  HttpRecorder server;
  Harness h({vorlan::init()});
  const auto r = h.call("plugin:vorlan|fragment_upload_file",
                        upload_args(3, server.url(), dir.path().string() + "/nope.png"));
  EXPECT_FALSE(r.ok);
  // The file is opened before any connection, so a missing file gives the OS error and sends
  // nothing.
  EXPECT_EQ(r.value, "No such file or directory (os error 2)");
  EXPECT_EQ(server.count(), 0U);
  EXPECT_TRUE(seen_by(h).events.empty());
}

TEST(FragmentUpload, FileNamesThatNeedEscapingUseTheExtendedForm) {
  struct Case {
    std::string name;
    std::string parameter;
  };
  // A name with non-ASCII characters or quotes is percent-encoded as UTF-8 in the extended
  // filename* form, with a space as %20. A plain ASCII name keeps the quoted filename form, spaces
  // and parentheses included.
  const Case cases[] = {
      {"图片 1.png", "filename*=utf-8''%E5%9B%BE%E7%89%87%201.png"},
      {"say \"hi\".txt", "filename*=utf-8''say%20%22hi%22.txt"},
      {"plain name (1).txt", "filename=\"plain name (1).txt\""},
  };
  for (const auto &c : cases) {
    TempDir dir;
    const auto path = dir.file(c.name, 20);
    HttpRecorder server;
    Harness h({vorlan::init()});
    ASSERT_TRUE(
        h.call("plugin:vorlan|fragment_upload_file", upload_args(2, server.url(), path)).ok);
    ASSERT_EQ(server.count(), 1U);
    const auto parts = testing_support::parse_multipart(server.requests()[0]);
    ASSERT_EQ(parts.size(), 8U);
    // Only the disposition parameter is escaped; the Filename text part keeps the name as plain
    // UTF-8.
    EXPECT_EQ(parts[0].body, c.name); // the text part keeps plain UTF-8
    EXPECT_EQ(parts[7].disposition, "form-data; name=\"file\"; " + c.parameter);
  }
}

TEST(UploadFile, SendsTheWholeFileAsOnePartAndAnswersNull) {
  TempDir dir;
  const auto path = dir.file("doc.pdf", 1500000);
  // A 404 does not fail upload_file; it answers null whatever the status.
  HttpRecorder server([](std::size_t, const HttpRequest &) {
    return HttpReply{404, "text/plain", "not here"}; // never looked at
  });
  Harness h({vorlan::init()});
  const auto r = h.call("plugin:vorlan|upload_file",
                        {{"url", server.url()}, {"path", path}, {"headers", {{"X-A", "1"}}}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(r.value.is_null());
  ASSERT_EQ(server.count(), 1U);
  const auto req = server.requests()[0];
  EXPECT_EQ(req.headers.at("x-a"), "1");
  // rfind(..., 0) == 0 checks that the content type starts with this prefix.
  EXPECT_EQ(req.headers.at("content-type").rfind("multipart/form-data; boundary=", 0), 0U);
  const auto parts = testing_support::parse_multipart(req);
  // Even at 1500000 bytes, more than 1 MiB, upload_file sends the file as one part.
  ASSERT_EQ(parts.size(), 1U);
  EXPECT_EQ(parts[0].disposition, "form-data; name=\"file\"; filename=\"doc.pdf\"");
  EXPECT_TRUE(parts[0].body == files_test::pattern(0, 1500000));
}

TEST(UploadFile, AnswersNullForWhatCannotBeSentAndFailsOnlyOnTheFile) {
  TempDir dir;
  const auto path = dir.file("doc.pdf", 100);
  int closed_port;
  {
    HttpRecorder gone;
    closed_port = gone.port();
  }
  HttpRecorder server;
  Harness h({vorlan::init()});
  auto call = [&](const std::string &url, const std::string &p, json headers) {
    return h.call("plugin:vorlan|upload_file",
                  {{"url", url}, {"path", p}, {"headers", std::move(headers)}});
  };
  // A refused connection and an invalid header value both answer ok with null; only the missing
  // file below fails.
  auto r = call("http://127.0.0.1:" + std::to_string(closed_port) + "/", path, json::object());
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  r = call(server.url(), path, {{"X-Note", "line\nfeed"}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  r = call(server.url(), dir.path().string() + "/missing.pdf", json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "No such file or directory (os error 2)");
  // None of the three calls reached the server.
  EXPECT_EQ(server.count(), 0U);
}

TEST(Uploads, SpeakOnlyHttpAndGiveUpOnPeersThatStall) {
  TempDir dir;
  const auto path = dir.file("a.bin", 3000);
  const auto secret = dir.file("secret.txt", 40);
  // A one-second stall time keeps the stalling cases short; it is set back to 30 seconds at the
  // end.
  shell::set_stall_time(std::chrono::seconds(1));
  HttpRecorder stalls_after_head([](std::size_t, const HttpRequest &) {
    HttpReply r;
    // Sends the headers with a Content-Length of 100, then holds the connection open without a
    // body.
    r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    r.hold = true;
    return r;
  });
  // Accepts the connection but never sends anything.
  HttpRecorder silent([](std::size_t, const HttpRequest &) {
    HttpReply r;
    r.hold = true;
    return r;
  });
  struct Case {
    std::string what;
    std::string command;
    std::string url;
    bool ok;
    json value; // the reply; no progress event in any case
  };
  const std::string whole = "plugin:vorlan|upload_file";
  const std::string parts = "plugin:vorlan|fragment_upload_file";
  const Case cases[] = {
      {"a local file as the address", whole, "file://" + secret, true, nullptr},
      {"a local file, in parts", parts, "file://" + secret, true, nullptr},
      {"another scheme", parts, "dict://127.0.0.1:1/x", true, nullptr},
      {"headers, then nothing", whole, stalls_after_head.url(), true, nullptr},
      {"headers, then nothing, in parts", parts, stalls_after_head.url(), false,
       "error decoding response body"},
      {"no answer at all", whole, silent.url(), true, nullptr},
      {"no answer at all, in parts", parts, silent.url(), true, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Harness h({vorlan::init()});
    // The two commands take different argument names, so each gets its own object.
    const auto r =
        h.call(c.command, c.command == whole
                              ? json{{"url", c.url}, {"path", path}, {"headers", json::object()}}
                              : upload_args(5, c.url, path));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.value, c.value);
    EXPECT_TRUE(seen_by(h).events.empty());
  }
  // Restores the stall time so later tests run with the usual limit.
  shell::set_stall_time(std::chrono::seconds(30));
}

TEST(Charset, LabelsFollowTheEncodingStandard) {
  // Labels are matched without regard to case and surrounding blanks. Aliases map to one canonical
  // name, and iso-2022-kr maps to "replacement".
  const std::pair<std::string, std::string> cases[] = {
      {"gb2312", "GBK"},         {" GBK ", "GBK"},
      {"x-gbk", "GBK"},          {"utf8", "UTF-8"},
      {"UTF-16", "UTF-16LE"},    {"latin1", "windows-1252"},
      {"ascii", "windows-1252"}, {"sjis", "Shift_JIS"},
      {"big5", "Big5"},          {"iso-2022-kr", "replacement"},
  };
  for (const auto &[label, name] : cases)
    EXPECT_EQ(shell::encoding_for_label(label).value_or("none"), name) << label;
  // An unknown label gives an empty optional rather than a fallback encoding.
  EXPECT_FALSE(shell::encoding_for_label("klingon"));
  // The literal is split so that b is not read as part of the preceding hex escape. The cut-short
  // two-byte sequence becomes one U+FFFD, and each of the three bytes ED A0 80 becomes its own
  // U+FFFD.
  EXPECT_EQ(shell::utf8_lossy("a\xe4\xbd"
                              "b\xed\xa0\x80"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
