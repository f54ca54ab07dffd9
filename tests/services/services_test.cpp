// The pages' shell services through the command road, with a desktop that
// keeps its data folder in a temporary directory.
#include "shell/services/desktop.hpp"
#include "shell/services/services.hpp"
#include "support/fake_backend.hpp"
#include "support/http_recorder.hpp"
#include "support/peers.hpp"

#include "lib.hpp"

#include "shell/http_limits.hpp"
#include "shell/json_scan.hpp"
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
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using shell::json;

namespace {

// The Desktop used by this file's tests: it reports the temporary data folder, ignores window
// calls, returns no files from the open dialog, and records addresses in opened instead of opening
// them.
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
  // Appends each address in call order, so OpensOnlyAddressesOfTheOpenPattern can compare the
  // whole list.
  void open_url(const std::string &url) override { opened.push_back(url); }
  void relaunch() override {}
  std::vector<std::string> opened;

private:
  std::string data_;
};

// Each test gets a new temporary directory tmp. Inside it are the data folder, a sibling data2, a
// link data/up back to tmp, and a file outside.txt that sits outside the data folder. The fixture
// then registers every shell service and installs this TestDesktop.
class Services : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable char array.
    char pattern[] = "/tmp/vorlan-services-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmp = pattern;
    data = tmp + "/data"; // no trailing separator: the service adds it
    fs::create_directories(data);
    // data2 shares the prefix "data", so a check that only compares strings would wrongly accept
    // tmp/data2/….
    fs::create_directories(tmp + "/data2");
    // data/up points at tmp, which lets a path leave the data folder through a link or come back
    // into it.
    fs::create_directory_symlink(tmp, data + "/up");
    std::ofstream(tmp + "/outside.txt") << "outside";
    shell::services::register_all(*h.app);
    desktop = std::make_shared<TestDesktop>(data);
    h.app->manage<shell::services::Desktop>(desktop);
  }
  // std::filesystem::remove_all deletes symbolic links themselves and not what they point to, so
  // the links made here do not reach outside tmp.
  void TearDown() override { fs::remove_all(tmp); }

  testing_support::Harness h;
  std::shared_ptr<TestDesktop> desktop;
  std::string tmp, data;
};

// The folder is stored without a trailing separator, yet the service must report it with one.
TEST_F(Services, DataFolderEndsWithSeparator) {
  const auto r = h.call("shell:path|app_data_dir");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, data + "/");
}

TEST_F(Services, FilesStayInsideTheDataFolder) {
  const std::string refused = "path is outside the application data folder: ";
  // Each row pairs a path with its expected error, where an empty error means the write must
  // succeed. data/./b/../c.txt succeeds even though b does not exist, and data/up/data/d.txt
  // leaves through the link and lands inside again as data/d.txt.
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
  // sgetc reads the first byte without consuming it. An 'o' shows that outside.txt was not
  // replaced by the "x" of a refused write.
  EXPECT_EQ(std::ifstream(tmp + "/outside.txt").rdbuf()->sgetc(), 'o');
  EXPECT_TRUE(fs::exists(data + "/d.txt"));
  // Removing the folder itself is refused with its own text, not with the outside-the-folder text.
  EXPECT_EQ(h.call("shell:fs|remove", {{"path", data + "/"}}).value,
            "the application data folder itself cannot be removed");
}

// A path outside the data folder can be read only once it is in picked_files, and it is added in
// the form fs::canonical gives. The first copy is refused, and the same copy succeeds after the
// add.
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

// Each row pairs an address with whether the opener should pass it to the desktop. The upper-case
// scheme, the one-letter host, the host starting with '-', the leading space, the empty mailto and
// the newline must all be refused.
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
      // A refusal answers with this exact text, which quotes the address unchanged.
      EXPECT_EQ(r.value, "refused to open `" + url +
                             "`: only mailto:, tel:, http:// and https:// addresses may be opened")
          << url;
    }
  }
  // Only the allowed addresses reached open_url, in request order.
  EXPECT_EQ(desktop->opened, (std::vector<std::string>{"https://example.com/a?b", "http://x1",
                                                       "mailto:someone@x.y", "tel:12345"}));
}

// Every case must fail when the file is opened, not only when its path is checked. dangling points
// at a file outside that does not exist yet, and hard shares its content with outside.txt.
TEST_F(Services, FilesAreConfinedWhenOpenedNotOnlyWhenChecked) {
  std::ofstream(data + "/mine.txt") << "mine";
  fs::create_directory(data + "/sub");
  fs::create_symlink(tmp + "/made-outside.txt", data + "/dangling");
  // link returns 0 on success. After it, outside.txt and data/hard are one file with a link count
  // of 2.
  ASSERT_EQ(::link((tmp + "/outside.txt").c_str(), (data + "/hard").c_str()), 0);
  const std::string outside = "path is outside the application data folder: ";
  const std::string linked = "file has more than one link: ";
  struct Case {
    const char *cmd;
    json args;
    std::string error;
  };
  // Writing through dangling would create made-outside.txt in tmp, which the check after the loop
  // rules out. Both reading and writing the hard link are refused. Operating system failures come
  // back as their text plus "(os error N)", where 21 is EISDIR, 2 is ENOENT, 39 is ENOTEMPTY and
  // 17 is EEXIST on Linux.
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
  // No refused write created the link's target or changed outside.txt, and a file that is plainly
  // inside can still be read.
  EXPECT_FALSE(fs::exists(tmp + "/made-outside.txt"));
  EXPECT_EQ(h.call("shell:fs|read_text_file", {{"path", data + "/mine.txt"}}).value, "mine");
  std::ifstream in(tmp + "/outside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
}

// Swaps two names over and over, from another thread, while it lives.
class Swapping {
public:
  // Members are initialised in the order they are declared (a_, b_, stop_, thread_), so the thread
  // starts only after the names and the flag exist.
  Swapping(std::string a, std::string b)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] {
          // With RENAME_EXCHANGE, renameat2 swaps the two names atomically. The return value is
          // not checked, and the loop simply tries again.
          while (!stop_)
            ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
        }) {}
  // The destructor body runs before any member is destroyed, so the thread is stopped and joined
  // while a_ and b_ are still alive.
  ~Swapping() {
    stop_ = true;
    thread_.join();
  }

private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Both write paths must replace the file as a whole: a reader in another thread may see the old
// content or the new content, never a mix.
TEST_F(Services, AFileWrittenAgainIsNeverSeenHalfWritten) {
  // The pages write their settings while another window reads them back.
  const auto path = data + "/globalConfig.json";
  // The two contents differ in length (65536 and 98304 bytes). A partial read or a blend therefore
  // matches neither a nor b, and counts as torn.
  const std::string a(64 * 1024, 'a');
  const std::string b(96 * 1024, 'b');
  const auto from_a = data + "/a.json";
  const auto from_b = data + "/b.json";
  std::ofstream(from_a, std::ios::binary) << a;
  std::ofstream(from_b, std::ios::binary) << b;
  const std::vector<std::pair<std::string, std::function<json(bool)>>> writes{
      {"write_text_file",
       [&](bool first) {
         return json{{"path", path}, {"contents", first ? a : b}};
       }},
      {"copy_file",
       [&](bool first) {
         return json{{"from", first ? from_a : from_b}, {"to", path}};
       }},
  };
  for (const auto &[command, args] : writes) {
    SCOPED_TRACE(command);
    // The file is seeded with a before the reader starts. A missing file would read as empty and
    // count as torn.
    ASSERT_TRUE(h.call("shell:fs|" + command, args(true)).ok);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
      while (!stop) {
        std::ifstream in(path, std::ios::binary);
        const std::string seen{std::istreambuf_iterator<char>(in), {}};
        if (seen != a && seen != b)
          ++torn;
        ++reads;
      }
    });
    // i even writes b and i odd writes a, so the 300 writes alternate, and the last one (i = 299)
    // leaves a.
    for (int i = 0; i < 300; ++i)
      EXPECT_TRUE(h.call("shell:fs|" + command, args(i % 2 == 1)).ok);
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    // Any entry left in the data folder whose name starts with '.' fails the test.
    for (const auto &e : fs::directory_iterator(data))
      EXPECT_NE(e.path().filename().string().front(), '.') << "left behind: " << e.path();
  }
}

// data/sw and the link data/other (pointing to target) keep swapping while the page writes into
// data/sw. Each write may succeed or fail, which is why the results are ignored, but none may land
// in target.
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

// The 500 files named f0…f499 exist both in target and in data/sw. exists and remove on data/sw/fi
// run while sw swaps with the link, and every file in target must survive.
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
  // The order of the cases matters. A plain remove of a non-empty tree fails with 39. The first
  // recursive remove succeeds. The second then fails with 2 because the tree is already gone.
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
  // symlink_status does not follow links, so a leftover link named tree would still count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data + "/tree")));
  // The recursive remove took away the links out and file-link, and both target's 500 files and
  // outside.txt are still there.
  EXPECT_EQ(std::distance(fs::directory_iterator(target), {}), 500);
  EXPECT_TRUE(fs::exists(tmp + "/outside.txt"));

  fs::create_symlink(tmp + "/nowhere", data + "/dangling");
  fs::create_directory(data + "/plain");
  std::ofstream(data + "/plain/f") << "x";
  // exists answers false instead of an error for a missing parent, for a dangling link, and for a
  // path that goes through a file (plain/f/x). The data folder itself and its contents answer
  // true.
  const std::vector<std::pair<std::string, bool>> found = {
      {data + "/", true},        {data + "/plain", true},     {data + "/plain/f", true},
      {data + "/none/x", false}, {data + "/dangling", false}, {data + "/plain/f/x", false},
  };
  for (const auto &[path, expected] : found) {
    const auto r = h.call("shell:fs|exists", {{"path", path}});
    EXPECT_EQ(r.value, expected) << path;
  }
}

TEST_F(Services, RenameSetsAnEntryAsideInsideTheDataFolderOnly) {
  fs::create_directory(data + "/agent");
  std::ofstream(data + "/agent/store.db") << "damaged";
  std::ofstream(data + "/agent/taken") << "kept";
  fs::create_symlink(tmp + "/outside.txt", data + "/agent/link");
  const std::string refused = "path is outside the application data folder: ";
  struct Case {
    std::string from, to, error;
  };
  // A rename never overwrites: an existing target gives 17 and the target keeps its content. A
  // path outside the folder on either side is refused, and the error names whichever side is
  // outside.
  const Case cases[] = {
      {data + "/agent/store.db", data + "/agent/taken", "File exists (os error 17)"},
      {data + "/agent/store.db", tmp + "/moved.db", refused + tmp + "/moved.db"},
      {tmp + "/outside.txt", data + "/agent/in.txt", refused + tmp + "/outside.txt"},
      {data + "/agent/none", data + "/agent/x", "No such file or directory (os error 2)"},
      {data + "/", data + "/agent/x", "the application data folder itself cannot be renamed"},
      {data + "/agent/store.db", data + "/agent/store.db.20261217-153000", ""},
      // A link moves as a link: what it points to stays where it is.
      {data + "/agent/link", data + "/agent/link-aside", ""},
  };
  // Only the last two cases succeed. store.db is set aside under a longer name, and link is moved
  // as a link.
  for (const auto &c : cases) {
    const auto r = h.call("shell:fs|rename", {{"from", c.from}, {"to", c.to}});
    EXPECT_EQ(r.ok, c.error.empty()) << c.from << " -> " << c.to << ": " << r.value;
    if (!c.error.empty()) {
      EXPECT_EQ(r.value, c.error) << c.from << " -> " << c.to;
    }
  }
  // The set-aside file still holds "damaged", taken still holds "kept", link-aside is still a
  // link, and nothing was moved into tmp.
  EXPECT_FALSE(fs::exists(data + "/agent/store.db"));
  EXPECT_EQ(
      h.call("shell:fs|read_text_file", {{"path", data + "/agent/store.db.20261217-153000"}}).value,
      "damaged");
  EXPECT_EQ(h.call("shell:fs|read_text_file", {{"path", data + "/agent/taken"}}).value, "kept");
  EXPECT_TRUE(fs::is_symlink(data + "/agent/link-aside"));
  EXPECT_TRUE(fs::exists(tmp + "/outside.txt"));
  EXPECT_FALSE(fs::exists(tmp + "/moved.db"));
}

// Reading, copying, probing and uploading f.txt while its folder swaps with a link into target
// must either use our file or refuse it. They must never use target/f.txt, which holds "outside
// secret".
TEST_F(Services, WhatPassedTheCheckIsWhatIsUsedWhileAFolderSwapsWithALink) {
  // A file of the same name outside, behind a link that swaps places with
  // the folder that holds ours, while the page reads, copies, probes and
  // uploads ours.
  const auto target = tmp + "/target";
  fs::create_directory(target);
  fs::create_directory(data + "/sw");
  std::ofstream(target + "/f.txt") << "outside secret";
  std::ofstream(data + "/sw/f.txt") << "ours";
  fs::create_directory_symlink(target, data + "/other");
  testing_support::HttpRecorder server;
  const auto path = data + "/sw/f.txt";
  const std::string refused = "path is outside the application data folder: " + path;
  struct Case {
    std::string cmd;
    json args;
    std::vector<json> answers; // every answer allowed; an error text when not ok
  };
  // answers lists every acceptable value for a call. read_text_file may give "ours" or the
  // refusal, copy_file may give null or the refusal, and exists may answer either way.
  const Case cases[] = {
      {"shell:http|fetch",
       {{"url", server.url()}, {"method", "POST"}, {"form", {{"file", {{"path", path}}}}}},
       {refused}},
      {"shell:fs|read_text_file", {{"path", path}}, {"ours", refused}},
      {"shell:fs|copy_file", {{"from", path}, {"to", data + "/copy.txt"}}, {nullptr, refused}},
      {"shell:fs|exists", {{"path", path}}, {true, false}},
  };
  // The swapping runs for the whole loop over all cases, not for one case at a time.
  const Swapping swapping(data + "/sw", data + "/other");
  for (const auto &c : cases) {
    int ok = 0;
    for (int i = 0; i < 300; ++i) {
      const auto r = h.call(c.cmd, c.args);
      // The fetch's own answer is the server's echo, checked below.
      const bool fetched = r.ok && c.cmd == "shell:http|fetch";
      ok += r.ok;
      if (!fetched) {
        EXPECT_NE(std::find(c.answers.begin(), c.answers.end(), r.value), c.answers.end())
            << c.cmd << ": " << r.value;
      }
      // A copy that succeeded must have copied our content.
      if (c.cmd == "shell:fs|copy_file" && r.ok) {
        std::ifstream in(data + "/copy.txt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ours");
      }
    }
    // At least one of the 300 calls succeeded, so a command cannot pass only by refusing every
    // time.
    EXPECT_GT(ok, 0) << c.cmd;
  }
  // Each upload the server recorded carried exactly one part, whose body is "ours". disposition is
  // expected in the form parse_multipart gives it, including the part's extra header.
  for (const auto &request : server.requests()) {
    const auto parts = testing_support::parse_multipart(request);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].body, "ours");
    EXPECT_EQ(parts[0].disposition, "form-data; name=\"file\"; filename=\"f.txt\" "
                                    "[extra header: Content-Type: text/plain]");
  }
  // target/f.txt was never written over.
  std::ifstream in(target + "/f.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside secret");
}

// The 1048576-byte argument appears in a path, a relative path, a URL, a timeout of the wrong
// kind, a window label and a command name. In each case the failure text must stay under 400
// bytes.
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

// set_stall_time(1 s) makes a request with no time-out of its own end after about a second. The
// default of 30 s is restored right away, so the other tests keep it.
TEST_F(Services, RequestsToSilentServersEndAndNeverHoldFileWork) {
  testing_support::SilentPeer peer;
  // Without a time-out of its own a request still ends.
  shell::set_stall_time(std::chrono::seconds(1));
  const auto lone = h.call("shell:http|fetch", {{"url", peer.url()}});
  shell::set_stall_time(std::chrono::seconds(30));
  EXPECT_FALSE(lone.ok);
  // The harness's own no-reply text would mean the service never answered. Any other failure text
  // is the service's reply.
  EXPECT_NE(lone.value, "test harness: no reply");

  // More waiting requests than the blocking pool has threads: file work
  // still answers at once.
  const std::string origin = shell::origin_of(h.app->app_url());
  // The ids run from 100000 to 100519, and fetch_replies counts only replies at or above 100000.
  constexpr int kRequests = 520;
  for (int i = 0; i < kRequests; ++i) {
    const json m = {{"id", 100000 + i},
                    {"cmd", "shell:http|fetch"},
                    {"args", {{"url", peer.url()}, {"timeout", 1500}}}};
    h.app->handle_page_message("main", origin, m.dump());
  }
  const auto r = h.call("shell:fs|exists", {{"path", data + "/x"}});
  // The file check answers while all 520 fetches are still waiting, and the next check confirms
  // that none of them has replied yet.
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

// limit is 16 << 20 = 16777216, the figure in the error text. The case with a body value of 0
// expects that error, and any other value is the length of the body that must be delivered.
TEST_F(Services, AnswersTooLargeToTakeInEndWithAClearError) {
  constexpr std::size_t limit = 16 << 20;
  const std::string too_large = "the answer is larger than 16777216 bytes once decoded";
  // Content-Length carries the compressed size, so the limit has to apply to the bytes after
  // decoding.
  const std::string bomb = testing_support::gzip_of_zeros(64u << 20); // 64 MiB of zeros in 64 KiB
  struct Case {
    std::string name;
    testing_support::HttpReply reply;
    std::size_t body; // the answer's body length when it is taken in
  };
  // 16777217 bytes is one over the limit and is refused. 16776192 bytes (limit − 1024) is
  // delivered whole.
  const Case cases[] = {
      {"gzip that inflates to 64 MiB",
       {.raw = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
               std::to_string(bomb.size()) + "\r\n\r\n" + bomb},
       0},
      {"a body one byte over", {.body = std::string(limit + 1, 'b')}, 0},
      {"a body well within", {.body = std::string(limit - 1024, 'b')}, limit - 1024},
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
  // The page asks for 86,400,000 ms (one day), but a longest request time of 2 s cuts the request
  // off. The error then begins with a figure starting "20", as about 2,000 ms would. 120 s is
  // restored afterwards for later tests.
  shell::set_longest_request_time(std::chrono::seconds(2));
  const auto r = h.call("shell:http|fetch", {{"url", peer.url()}, {"timeout", 86'400'000}});
  shell::set_longest_request_time(std::chrono::seconds(120));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().rfind("Operation timed out after 20", 0), 0u) << r.value;
}

TEST_F(Services, UploadsNeverWaitBehindRequestsToStalledServers) {
  // vorlan::init() provides the upload commands that this test calls.
  h.app->register_plugin(vorlan::init());
  std::ofstream(data + "/pic.png") << "picture";
  testing_support::HttpRecorder server;
  const std::string origin = shell::origin_of(h.app->app_url());
  auto stalled = std::make_unique<testing_support::SilentPeer>();
  constexpr int kStalled = 200;
  // 200 fetches to a silent peer, each with a 20 s time-out, are sent without waiting for their
  // replies.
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
    // Both upload commands answer ok with null.
    EXPECT_EQ(r.value, nullptr) << cmd;
  }
  // Both were sent while every stalled request still waited.
  EXPECT_EQ(server.count(), 2u);
  EXPECT_EQ(fetch_replies(), 0);
  // Destroying the SilentPeer makes its connections refused, so the 200 fetches end long before
  // their 20 s time-out.
  stalled.reset(); // the waiting connections are refused: the requests end
  EXPECT_TRUE(h.backend().pump_until([&] { return fetch_replies() == kStalled; },
                                     std::chrono::seconds(60)));
}

// A page's request to a healthy server is answered while any number of
// its requests to a server that never answers still wait; those then end
// with their own time-out.
TEST_F(Services, FetchesNeverWaitBehindFetchesToStalledServers) {
  // The healthy fetch must be answered while 200 fetches to the silent server are still waiting on
  // their 5 s time-out.
  testing_support::HttpRecorder healthy;
  const std::string origin = shell::origin_of(h.app->app_url());
  testing_support::SilentPeer stalled;
  constexpr int kStalled = 200;
  // kFirstId starts a separate id range, so stalled_replies counts only the 200 stalled fetches.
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
  // status 200 and a single recorded request show the healthy fetch went through. An empty
  // stalled_replies shows it did not wait for the stalled ones.
  const auto r = h.call("shell:http|fetch", {{"url", healthy.url("/api/ok")}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["status"], 200) << r.value;
  EXPECT_EQ(healthy.count(), 1u);
  EXPECT_TRUE(stalled_replies().empty()) << "a stalled request ended before the healthy one";

  ASSERT_TRUE(h.backend().pump_until([&] { return stalled_replies().size() == kStalled; },
                                     std::chrono::seconds(60)));
  // Every stalled fetch fails with a time-out text that reports 0 bytes received.
  for (const auto &m : stalled_replies()) {
    ASSERT_EQ(m["ok"], false) << m;
    const auto text = m["value"].get<std::string>();
    EXPECT_EQ(text.rfind("Operation timed out after ", 0), 0u) << text;
    EXPECT_NE(text.find(" milliseconds with 0 bytes received"), std::string::npos) << text;
  }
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

// Only the host localhost is accepted. The path is percent-decoded and the query and fragment are
// dropped. An incomplete or non-hex escape, a decoded NUL, or an empty path gives nullopt.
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
  // The extension is matched regardless of case, and .html gets application/octet-stream, not a
  // page type.
  EXPECT_EQ(shell::services::content_type_for("/x/Clip.MP4"), "video/mp4");
  EXPECT_EQ(shell::services::content_type_for("/x/page.html"), "application/octet-stream");
}

// Each bad byte becomes one U+FFFD (EF BF BD), so the overlong pair C0 AF gives two replacements,
// while a well-formed sequence passes unchanged.
TEST(ServiceRules, LossyText) {
  EXPECT_EQ(shell::utf8_lossy("a\xE5\x9B\xBE\xFF"
                              "b\xC0\xAF"),
            "a\xE5\x9B\xBE\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(shell::valid_utf8("\xED\xA0\x80")); // a surrogate
  EXPECT_TRUE(shell::valid_utf8("\xF0\x9F\x98\x80"));
  const std::pair<std::string, bool> validity[] = {
      {"", true},
      {"plain ascii", true},
      {"a\xE5\x9B\xBE b", true},
      {"cut \xE5\x9B", false},      // a sequence cut off at the end
      {"\xC0\xAF", false},          // an overlong form
      {"ok\xFF then ascii", false}, // a byte that starts nothing
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
  };
  // valid_utf8 and utf8_lossy must agree: the lossy text equals the input exactly when the input
  // is valid.
  for (const auto &[text, valid] : validity) {
    EXPECT_EQ(shell::valid_utf8(text), valid) << text;
    EXPECT_EQ(shell::utf8_lossy(text) == text, valid) << text;
  }
}

// Every reply and event goes to the pages as this text: the general
// writer's, letter for letter, bad bytes replaced as it replaces them.
TEST(ServiceRules, PageTextIsTheGeneralWritersText) {
  // controls holds every byte from 0x00 to 0x1F, each of which must be escaped in JSON text.
  std::string controls;
  for (char c = 0; c < 0x20; ++c)
    controls += c;
  // These values cover integers up to 18446744073709551615 (2^64 − 1), floats including -0.0 and
  // 1e300, escapes, multi-byte text, and bad bytes in both a value and a key.
  std::vector<json> values = {
      json::parse(
          R"({"a":1,"b":[true,false,null],"c":{"d":-5,"e":18446744073709551615,"f":[]},"g":{}})"),
      json{{"floats", {1.5, 1e300, -0.0, 0.1, -2.5e-7}}},
      json(controls + "\"\\/\x7f"),
      json("\xE6\xB1\x89\xE5\xAD\x97 \xF0\x9F\x98\x80 \xC3\xA9"),
      json("a\xFF"
           "b\xE6\xB1"),                  // bad bytes in a value
      json{{"k\xC0\xAF", "v"}, {"", ""}}, // and in a key
  };
  // A byte to escape at every place in and around an 8-byte word.
  for (std::size_t i = 0; i < 18; ++i)
    values.push_back(
        json(std::string(i, 'x') + "\"\n" + std::string(17 - i, 'y') + "\xE6\xB1\x89"));
  for (const auto &v : values) {
    // Starting with "prefix " checks that append_json adds to the string and does not replace it.
    std::string out = "prefix ";
    shell::append_json(out, v);
    // dump(-1, ' ', false, replace) writes compact text, keeps non-ASCII as it is, and replaces
    // invalid bytes with U+FFFD.
    EXPECT_EQ(out, "prefix " + v.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

// What a large reply is kept as: the same JSON in ASCII, read back by any
// JSON reader as the text it was.
TEST(ServiceRules, AsciiJsonMeansTheSame) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":"plain","n":[1,2]})", R"({"a":"plain","n":[1,2]})"},
      {"\"\xE6\xB1\x89\xE5\xAD\x97\"", R"("\u6c49\u5b57")"},
      {"\"\xC3\xA9 \xF0\x9F\x98\x80\"",
       R"("\u00e9 \ud83d\ude00")"}, // beyond U+FFFF: a surrogate pair
      {"\"a\xFF"
       "b\xE6\xB1\"",
       R"("a\ufffdb\ufffd")"}, // malformed: one U+FFFD each
      {R"("\n\" kept")", R"("\n\" kept")"},
  };
  for (const auto &[text, ascii] : cases) {
    EXPECT_EQ(shell::ascii_json(text), ascii) << text;
    // Only valid input is parsed back and compared, because invalid UTF-8 cannot be parsed as JSON
    // text.
    if (shell::valid_utf8(text))
      EXPECT_EQ(json::parse(shell::ascii_json(text)), json::parse(text)) << text;
  }
}

// A body handed over reads as the same text as one looked at, whatever
// its marks and charset: only plain well-formed UTF-8 is kept as it is.
TEST(ServiceRules, BodyTakenOrViewedDecodesAlike) {
  // Each case pairs a content type and raw body with the text expected from decode_body.
  struct Case {
    std::string content_type, body, text;
  };
  // A byte order mark is removed. In the latin1 case each of the two input bytes becomes a
  // two-byte UTF-8 character, giving four bytes. An empty content type with an empty body gives
  // empty text.
  const Case cases[] = {
      {"application/json", "{\"m\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}",
       "{\"m\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}"},
      {"application/json; charset=utf-8", "ok\xFF", "ok\xEF\xBF\xBD"},
      {"text/plain", "\xEF\xBB\xBFok", "ok"},                         // the mark goes
      {"text/plain; charset=latin1", "\xC3\xA9", "\xC3\x83\xC2\xA9"}, // UTF-8 bytes, read as latin1
      {"text/plain; charset=GBK", "\xc4\xe3\xba\xc3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"", "", ""},
  };
  // The string_view and std::string overloads must give the same text for every case.
  for (const auto &c : cases) {
    EXPECT_EQ(shell::decode_body(std::string_view(c.body), c.content_type), c.text) << c.body;
    EXPECT_EQ(shell::decode_body(std::string(c.body), c.content_type), c.text) << c.body;
  }
}

} // namespace
