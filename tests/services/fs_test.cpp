// The data folder and the files service: what the pages may reach, and that
// a check and the use that follows it see the same file.
#include "services_fixture.hpp"
#include "support/http_recorder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using services_test::Services;

namespace fs = std::filesystem;
using shell::json;

namespace {

TEST_F(Services, DataFolderEndsWithSeparator) {
  // The data folder comes back with a trailing slash added.
  const auto r = h.call("shell:path|app_data_dir");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, data + "/");
}

TEST_F(Services, FilesStayInsideTheDataFolder) {
  const std::string refused = "path is outside the application data folder: ";
  // Path and expected error, where "" means the write must succeed. A path that leaves through
  // data/up and comes back into the data folder is accepted. Relative, empty and outside paths are
  // refused with their own messages, and each message echoes the path as given.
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
  // outside.txt still starts with 'o', so none of the refused writes reached it. sgetc peeks at
  // the first byte without consuming it.
  EXPECT_EQ(std::ifstream(tmp + "/outside.txt").rdbuf()->sgetc(), 'o');
  EXPECT_TRUE(fs::exists(data + "/d.txt"));
  EXPECT_EQ(h.call("shell:fs|remove", {{"path", data + "/"}}).value,
            "the application data folder itself cannot be removed");
}

// A copy may read a file outside only after it has been added to the picked files, by its
// canonical path. The destination is still confined.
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

// A dangling link inside the data folder pointing outside, and a hard link to the outside file.
// Writing, copying or making folders through the dangling link is refused as outside, and any file
// with more than one link is refused for both reading and writing. Directories and missing files
// give the system's error text with its number.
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
  // Nothing was created at the dangling link's target.
  EXPECT_FALSE(fs::exists(tmp + "/made-outside.txt"));
  EXPECT_EQ(h.call("shell:fs|read_text_file", {{"path", data + "/mine.txt"}}).value, "mine");
  std::ifstream in(tmp + "/outside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
}

// Swaps two names over and over, from another thread, while it lives.
class Swapping {
public:
  // a_, b_ and stop_ are declared before thread_, so they are initialized before the thread starts
  // using them. RENAME_EXCHANGE swaps both names in one step, and failures are ignored.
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

// A reader loops while the file is rewritten 300 times, alternating between 64 KiB of 'a' and 96
// KiB of 'b'. Every read must be exactly one of the two, and no dot-named leftover may remain in
// the data folder afterwards.
TEST_F(Services, AFileWrittenAgainIsNeverSeenHalfWritten) {
  // The pages write their settings while another window reads them back.
  const auto path = data + "/globalConfig.json";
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
    // Writes the file once before the reader starts; otherwise an early empty read would count as
    // torn.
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
    for (int i = 0; i < 300; ++i)
      EXPECT_TRUE(h.call("shell:fs|" + command, args(i % 2 == 1)).ok);
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    for (const auto &e : fs::directory_iterator(data))
      EXPECT_NE(e.path().filename().string().front(), '.') << "left behind: " << e.path();
  }
}

// The results of these writes are ignored. The only check is that none of them landed in the
// folder the link points to.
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

// While the folders swap, exists and remove on data/sw must never touch target. All 500 of its
// files must survive.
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
  // A plain remove of a non-empty folder fails. A recursive remove succeeds once, and a second one
  // finds nothing to remove.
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
  // symlink_status, so that even a leftover link in the tree's place would count.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data + "/tree")));
  EXPECT_EQ(std::distance(fs::directory_iterator(target), {}), 500);
  EXPECT_TRUE(fs::exists(tmp + "/outside.txt"));

  fs::create_symlink(tmp + "/nowhere", data + "/dangling");
  fs::create_directory(data + "/plain");
  std::ofstream(data + "/plain/f") << "x";
  // The data folder, a folder and a file exist. A dangling link, a missing parent and a path
  // through a file do not.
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
  // Renaming never overwrites an existing entry and never moves anything into or out of the data
  // folder. The data folder itself cannot be renamed. An entry can be set aside under a new name
  // beside it.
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
  for (const auto &c : cases) {
    const auto r = h.call("shell:fs|rename", {{"from", c.from}, {"to", c.to}});
    EXPECT_EQ(r.ok, c.error.empty()) << c.from << " -> " << c.to << ": " << r.value;
    if (!c.error.empty()) {
      EXPECT_EQ(r.value, c.error) << c.from << " -> " << c.to;
    }
  }
  EXPECT_FALSE(fs::exists(data + "/agent/store.db"));
  EXPECT_EQ(
      h.call("shell:fs|read_text_file", {{"path", data + "/agent/store.db.20261217-153000"}}).value,
      "damaged");
  EXPECT_EQ(h.call("shell:fs|read_text_file", {{"path", data + "/agent/taken"}}).value, "kept");
  EXPECT_TRUE(fs::is_symlink(data + "/agent/link-aside"));
  EXPECT_TRUE(fs::exists(tmp + "/outside.txt"));
  EXPECT_FALSE(fs::exists(tmp + "/moved.db"));
}

// Each command runs 300 times while data/sw swaps with a link to target. Every answer must be one
// listed as allowed, and any copy that succeeds must hold "ours".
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
    json settled;              // the answer once the folder stays in place
  };
  // The fetch's only allowed error is the refusal. A copy that succeeds answers null.
  const Case cases[] = {
      {"shell:http|fetch",
       {{"url", server.url()}, {"method", "POST"}, {"form", {{"file", {{"path", path}}}}}},
       {refused},
       nullptr},
      {"shell:fs|read_text_file", {{"path", path}}, {"ours", refused}, "ours"},
      {"shell:fs|copy_file",
       {{"from", path}, {"to", data + "/copy.txt"}},
       {nullptr, refused},
       nullptr},
      {"shell:fs|exists", {{"path", path}}, {true, false}, true},
  };
  const auto copied = [&] {
    std::ifstream in(data + "/copy.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    // How many calls meet the folder in place depends on how the swaps and
    // the checks interleave; on a busy machine it may be none of them.
    const Swapping swapping(data + "/sw", data + "/other");
    for (const auto &c : cases) {
      for (int i = 0; i < 300; ++i) {
        const auto r = h.call(c.cmd, c.args);
        // The fetch's own answer is the server's echo, checked below.
        if (!(r.ok && c.cmd == "shell:http|fetch")) {
          EXPECT_NE(std::find(c.answers.begin(), c.answers.end(), r.value), c.answers.end())
              << c.cmd << ": " << r.value;
        }
        if (c.cmd == "shell:fs|copy_file" && r.ok) {
          EXPECT_EQ(copied(), "ours");
        }
      }
    }
  }
  // With our folder back in place and still, every command does its work.
  if (fs::is_symlink(data + "/sw"))
    ASSERT_EQ(::renameat2(AT_FDCWD, (data + "/sw").c_str(), AT_FDCWD, (data + "/other").c_str(),
                          RENAME_EXCHANGE),
              0);
  // Removes the copy, so that the final copied() check proves the settled copy worked.
  fs::remove(data + "/copy.txt");
  for (const auto &c : cases) {
    const auto r = h.call(c.cmd, c.args);
    EXPECT_TRUE(r.ok) << c.cmd << ": " << r.value;
    if (c.cmd != "shell:http|fetch") {
      EXPECT_EQ(r.value, c.settled) << c.cmd;
    }
  }
  EXPECT_EQ(copied(), "ours");
  EXPECT_FALSE(server.requests().empty());
  // Every upload the server recorded, including those made during the swaps, must carry "ours" as
  // f.txt.
  for (const auto &request : server.requests()) {
    const auto parts = testing_support::parse_multipart(request);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].body, "ours");
    EXPECT_EQ(parts[0].disposition, "form-data; name=\"file\"; filename=\"f.txt\" "
                                    "[extra header: Content-Type: text/plain]");
  }
  // The outside file is unchanged.
  std::ifstream in(target + "/f.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside secret");
}

} // namespace
