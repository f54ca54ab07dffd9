// The pages' shell services through the command road, with a desktop that
// keeps its data folder in a temporary directory.
#include "shell/services/desktop.hpp"
#include "shell/services/services.hpp"
#include "support/fake_backend.hpp"

#include "shell/http_limits.hpp"
#include "shell/text.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using shell::json;

namespace {

class TestDesktop final : public shell::services::Desktop {
public:
  explicit TestDesktop(std::string data) : data_(std::move(data)) {}
  std::string app_data_dir() override { return data_; }
  std::string desktop_dir() override { return "/desk"; }
  void minimize(const std::string &) override {}
  void toggle_maximize(const std::string &) override {}
  bool is_maximized(const std::string &) override { return false; }
  void start_dragging(const std::string &) override {}
  std::optional<std::vector<std::string>>
  open_files(const std::string &, const shell::services::OpenDialogOptions &) override {
    return std::nullopt;
  }
  void open_url(const std::string &url) override { opened.push_back(url); }
  void relaunch() override {}
  std::vector<std::string> opened;

private:
  std::string data_;
};

class Services : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlan-services-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmp = pattern;
    data = tmp + "/data"; // no trailing separator: the service adds it
    fs::create_directories(data);
    fs::create_directories(tmp + "/data2");
    fs::create_directory_symlink(tmp, data + "/up");
    std::ofstream(tmp + "/outside.txt") << "outside";
    shell::services::register_all(*h.app);
    desktop = std::make_shared<TestDesktop>(data);
    h.app->manage<shell::services::Desktop>(desktop);
  }
  void TearDown() override { fs::remove_all(tmp); }

  testing_support::Harness h;
  std::shared_ptr<TestDesktop> desktop;
  std::string tmp, data;
};

TEST_F(Services, DataFolderEndsWithSeparator) {
  const auto r = h.call("shell:path|app_data_dir");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, data + "/");
}

TEST_F(Services, FilesStayInsideTheDataFolder) {
  const std::string refused = "path is outside the application data folder: ";
  const std::vector<std::pair<std::string, std::string>> table = {
      {data + "/a.txt", ""},
      {data + "/./b/../c.txt", ""},
      {data + "/up/data/d.txt", ""}, // out through the link and back in
      {data + "/../outside.txt", refused + data + "/../outside.txt"},
      {data + "/up/outside.txt", refused + data + "/up/outside.txt"},
      {tmp + "/data2/e.txt", refused + tmp + "/data2/e.txt"},
      {"/etc/passwd", refused + "/etc/passwd"},
      {"a.txt", "path is not absolute: a.txt"},
      {"", "path is empty"},
  };
  for (const auto &[path, error] : table) {
    const auto r = h.call("shell:fs|write_text_file", {{"path", path}, {"contents", "x"}});
    if (error.empty())
      EXPECT_TRUE(r.ok) << path << ": " << r.value;
    else
      EXPECT_EQ(r.value, error) << path;
  }
  EXPECT_EQ(std::ifstream(tmp + "/outside.txt").rdbuf()->sgetc(), 'o');
  EXPECT_TRUE(fs::exists(data + "/d.txt"));
  EXPECT_EQ(h.call("shell:fs|remove", {{"path", data + "/"}}).value,
            "the application data folder itself cannot be removed");
}

TEST_F(Services, CopyReadsPickedFilesOnly) {
  const json args = {{"from", tmp + "/outside.txt"}, {"to", data + "/copy.txt"}};
  EXPECT_EQ(h.call("shell:fs|copy_file", args).value,
            "path is outside the application data folder: " + tmp + "/outside.txt");
  shell::services::picked_files(*h.app).add(fs::canonical(tmp + "/outside.txt"));
  const auto r = h.call("shell:fs|copy_file", args);
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(h.call("shell:fs|read_text_file", {{"path", data + "/copy.txt"}}).value, "outside");
  // Picking a file never opens the way to write outside.
  EXPECT_EQ(
      h.call("shell:fs|copy_file", {{"from", data + "/copy.txt"}, {"to", tmp + "/x.txt"}}).value,
      "path is outside the application data folder: " + tmp + "/x.txt");
}

TEST_F(Services, OpensOnlyAddressesOfTheOpenPattern) {
  const std::vector<std::pair<std::string, bool>> table = {
      {"https://example.com/a?b", true},
      {"http://x1", true},
      {"mailto:someone@x.y", true},
      {"tel:12345", true},
      {"HTTPS://example.com", false},
      {"https://", false},
      {"https://a", false},
      {"https://-x.com", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/", false},
      {"javascript:alert(1)", false},
      {" https://x.com", false},
      {"mailto:", false},
      {"https://ab\ncd", false},
  };
  for (const auto &[url, allowed] : table) {
    const auto r = h.call("shell:opener|open", {{"url", url}});
    if (allowed) {
      EXPECT_TRUE(r.ok) << url << ": " << r.value;
    } else {
      EXPECT_EQ(r.value, "refused to open `" + url +
                             "`: only mailto:, tel:, http:// and https:// addresses may be opened")
          << url;
    }
  }
  EXPECT_EQ(desktop->opened, (std::vector<std::string>{"https://example.com/a?b", "http://x1",
                                                       "mailto:someone@x.y", "tel:12345"}));
}

TEST_F(Services, FilesAreConfinedWhenOpenedNotOnlyWhenChecked) {
  std::ofstream(data + "/mine.txt") << "mine";
  fs::create_directory(data + "/sub");
  fs::create_symlink(tmp + "/made-outside.txt", data + "/dangling");
  ASSERT_EQ(::link((tmp + "/outside.txt").c_str(), (data + "/hard").c_str()), 0);
  const std::string outside = "path is outside the application data folder: ";
  const std::string linked = "file has more than one link: ";
  struct Case {
    const char *cmd;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"write_text_file",
       {{"path", data + "/dangling"}, {"contents", "x"}},
       outside + data + "/dangling"},
      {"write_file",
       {{"path", data + "/dangling"}, {"contents", {1, 2}}},
       outside + data + "/dangling"},
      {"copy_file",
       {{"from", data + "/mine.txt"}, {"to", data + "/dangling"}},
       outside + data + "/dangling"},
      {"mkdir",
       {{"path", data + "/dangling/x"}, {"recursive", true}},
       outside + data + "/dangling/x"},
      {"write_text_file", {{"path", data + "/hard"}, {"contents", "x"}}, linked + data + "/hard"},
      {"read_text_file", {{"path", data + "/hard"}}, linked + data + "/hard"},
      {"copy_file",
       {{"from", data + "/hard"}, {"to", data + "/copy.txt"}},
       linked + data + "/hard"},
      {"read_text_file", {{"path", data + "/sub"}}, "Is a directory (os error 21)"},
      {"read_text_file", {{"path", data + "/"}}, "Is a directory (os error 21)"},
      {"write_text_file",
       {{"path", data + "/sub"}, {"contents", "x"}},
       "Is a directory (os error 21)"},
      {"read_text_file", {{"path", data + "/none"}}, "No such file or directory (os error 2)"},
  };
  for (const auto &c : cases) {
    const auto r = h.call(std::string("shell:fs|") + c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(r.value, c.error) << c.cmd << " " << c.args;
  }
  EXPECT_FALSE(fs::exists(tmp + "/made-outside.txt"));
  EXPECT_EQ(h.call("shell:fs|read_text_file", {{"path", data + "/mine.txt"}}).value, "mine");
  std::ifstream in(tmp + "/outside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
}

// Swaps two names over and over, from another thread, while it lives.
class Swapping {
public:
  Swapping(std::string a, std::string b)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] {
          while (!stop_)
            ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
        }) {}
  ~Swapping() {
    stop_ = true;
    thread_.join();
  }

private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(Services, AFolderSwappedForALinkWhileThePageWritesLeadsNowhere) {
  const auto target = tmp + "/target";
  fs::create_directory(target);
  fs::create_directory(data + "/sw");
  fs::create_directory_symlink(target, data + "/other");
  {
    const Swapping swapping(data + "/sw", data + "/other");
    for (int i = 0; i < 2000; ++i)
      h.call("shell:fs|write_text_file",
             {{"path", data + "/sw/f" + std::to_string(i) + ".txt"}, {"contents", "x"}});
  }
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(Services, RemoveAndExistsNeverReachThroughALink) {
  // Files of the same names outside, behind a link that swaps places with a
  // folder of ours while the page removes its files.
  const auto target = tmp + "/target";
  fs::create_directory(target);
  fs::create_directory(data + "/sw");
  for (int i = 0; i < 500; ++i) {
    std::ofstream(target + "/f" + std::to_string(i)) << "x";
    std::ofstream(data + "/sw/f" + std::to_string(i)) << "x";
  }
  fs::create_directory_symlink(target, data + "/other");
  {
    const Swapping swapping(data + "/sw", data + "/other");
    for (int i = 0; i < 500; ++i) {
      h.call("shell:fs|exists", {{"path", data + "/sw/f" + std::to_string(i)}});
      h.call("shell:fs|remove", {{"path", data + "/sw/f" + std::to_string(i)}});
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(target), {}), 500);

  // A recursive remove takes a link inside away, not what it points to.
  fs::create_directories(data + "/tree/a");
  std::ofstream(data + "/tree/a/f") << "x";
  fs::create_directory_symlink(target, data + "/tree/a/out");
  fs::create_symlink(tmp + "/outside.txt", data + "/tree/file-link");
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"path", data + "/tree"}}, "Directory not empty (os error 39)"},
      {{{"path", data + "/none/x"}}, "No such file or directory (os error 2)"},
      {{{"path", data + "/tree"}, {"recursive", true}}, ""},
      {{{"path", data + "/tree"}, {"recursive", true}}, "No such file or directory (os error 2)"},
  };
  for (const auto &c : cases) {
    const auto r = h.call("shell:fs|remove", c.args);
    EXPECT_EQ(r.ok, c.error.empty()) << c.args << ": " << r.value;
    if (!c.error.empty()) {
      EXPECT_EQ(r.value, c.error) << c.args;
    }
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(data + "/tree")));
  EXPECT_EQ(std::distance(fs::directory_iterator(target), {}), 500);
  EXPECT_TRUE(fs::exists(tmp + "/outside.txt"));

  fs::create_symlink(tmp + "/nowhere", data + "/dangling");
  fs::create_directory(data + "/plain");
  std::ofstream(data + "/plain/f") << "x";
  const std::vector<std::pair<std::string, bool>> found = {
      {data + "/", true},        {data + "/plain", true},     {data + "/plain/f", true},
      {data + "/none/x", false}, {data + "/dangling", false}, {data + "/plain/f/x", false},
  };
  for (const auto &[path, expected] : found) {
    const auto r = h.call("shell:fs|exists", {{"path", path}});
    EXPECT_EQ(r.value, expected) << path;
  }
}

TEST_F(Services, ArgumentsInErrorTextsAreCut) {
  const std::string huge(1 << 20, 'a');
  for (const auto &[cmd, args] : std::vector<std::pair<std::string, json>>{
           {"shell:fs|read_text_file", {{"path", "/" + huge}}},
           {"shell:fs|read_text_file", {{"path", huge}}},
           {"shell:http|fetch", {{"url", "ftp://" + huge}}},
           {"shell:http|fetch", {{"url", "http://x/"}, {"timeout", huge}}},
           {"shell:window|show", {{"label", huge}}},
           {"shell:" + huge + "|x", json::object()},
       }) {
    const auto r = h.call(cmd, args);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.value.is_string());
    EXPECT_LT(r.value.get<std::string>().size(), 400u) << cmd;
  }
}

namespace {
// A peer that takes connections (the system does, up to its backlog) and
// never says a word.
struct SilentPeer {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  SilentPeer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd, 4096);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentPeer() { ::close(fd); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};
} // namespace

TEST_F(Services, RequestsToSilentServersEndAndNeverHoldFileWork) {
  SilentPeer peer;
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

TEST(ServiceRules, AssetAddresses) {
  using shell::services::asset_path;
  EXPECT_EQ(asset_path("asset://localhost/%2Ftmp%2Fa%20b%E5%9B%BE.png?t=123"),
            "/tmp/a b\xE5\x9B\xBE.png");
  EXPECT_EQ(asset_path("asset://localhost//plain/path.wav#x"), "/plain/path.wav");
  EXPECT_EQ(asset_path("asset://otherhost/%2Fx"), std::nullopt);
  EXPECT_EQ(asset_path("asset://localhost/%2"), std::nullopt);
  EXPECT_EQ(asset_path("asset://localhost/%zz"), std::nullopt);
  EXPECT_EQ(asset_path("asset://localhost/a%00b"), std::nullopt);
  EXPECT_EQ(asset_path("asset://localhost/"), std::nullopt);
  EXPECT_EQ(shell::services::content_type_for("/x/Clip.MP4"), "video/mp4");
  EXPECT_EQ(shell::services::content_type_for("/x/page.html"), "application/octet-stream");
}

TEST(ServiceRules, LossyText) {
  EXPECT_EQ(shell::utf8_lossy("a\xE5\x9B\xBE\xFF"
                              "b\xC0\xAF"),
            "a\xE5\x9B\xBE\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(shell::valid_utf8("\xED\xA0\x80")); // a surrogate
  EXPECT_TRUE(shell::valid_utf8("\xF0\x9F\x98\x80"));
}

} // namespace
