// get_file_info and fragment_read_file through the command road, and the
// texts of file errors.
#include "fixture.hpp"
#include "lib.hpp"
#include "support/fake_backend.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>

using files_test::TempDir;
using shell::json;
using testing_support::Harness;

namespace {

// ru_maxrss is the process's peak resident set size, which Linux reports in kilobytes. Because the
// peak never goes down, the difference between two readings shows how far the work in between
// pushed it above the earlier high point.
long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

TEST(GetFileInfo, AnswersNameSizeExtensionAndExistence) {
  TempDir dir;
  dir.file("photo.JPG", 12345);
  dir.file("archive.tar.gz", 10);
  dir.file("empty", 0);
  dir.file(".hidden", 4);
  dir.file("dot.", 2);
  std::filesystem::create_directory(dir.path() / "pics");
  // The harness runs each command through the full dispatch path, as a page would call it.
  Harness h({vorlan::init()});
  const std::string base = dir.path().string() + "/";
  struct Case {
    std::string path;
    json expected;
  };
  // The cases show the rules. The extension is the text after the last dot of the final name. A
  // name that starts or ends with a dot has none. A folder, even written with a trailing "/" or
  // "/./", reports size 0 and isExist false. A missing file still gets its name and extension. A
  // name with an embedded NUL is reported whole but as not existing.
  const Case cases[] = {
      {base + "photo.JPG",
       {{"fileName", "photo.JPG"}, {"fileSize", 12345}, {"extendName", "JPG"}, {"isExist", true}}},
      {base + "archive.tar.gz",
       {{"fileName", "archive.tar.gz"}, {"fileSize", 10}, {"extendName", "gz"}, {"isExist", true}}},
      {base + "pics",
       {{"fileName", "pics"}, {"fileSize", 0}, {"extendName", ""}, {"isExist", false}}},
      {base + "pics/",
       {{"fileName", "pics"}, {"fileSize", 0}, {"extendName", ""}, {"isExist", false}}},
      {base + "pics/./",
       {{"fileName", "pics"}, {"fileSize", 0}, {"extendName", ""}, {"isExist", false}}},
      {base + "empty",
       {{"fileName", "empty"}, {"fileSize", 0}, {"extendName", ""}, {"isExist", true}}},
      {base + ".hidden",
       {{"fileName", ".hidden"}, {"fileSize", 4}, {"extendName", ""}, {"isExist", true}}},
      {base + "dot.",
       {{"fileName", "dot."}, {"fileSize", 2}, {"extendName", ""}, {"isExist", true}}},
      {base + "gone.png",
       {{"fileName", "gone.png"}, {"fileSize", 0}, {"extendName", "png"}, {"isExist", false}}},
      {base + std::string("a\0b.txt", 7),
       {{"fileName", std::string("a\0b.txt", 7)},
        {"fileSize", 0},
        {"extendName", "txt"},
        {"isExist", false}}},
  };
  for (const auto &c : cases) {
    const auto r = h.call("plugin:vorlan|get_file_info", {{"filePath", c.path}});
    // ASSERT stops at the first command that fails, since the comparison below would mean nothing
    // without a value.
    ASSERT_TRUE(r.ok) << c.path << ": " << r.value;
    // Comparing the dumps means key order and number types must match as well as the values.
    EXPECT_EQ(r.value.dump(), c.expected.dump()) << c.path;
  }
}

TEST(FragmentReadFile, ReadsSlicesAndStopsAtTheEnd) {
  TempDir dir;
  // The three bytes include values above 127, which must come back as numbers 254 and 127 rather
  // than negative chars.
  const auto three = dir.write("three", std::string("\x01\xfe\x7f", 3));
  const auto big = dir.file("big", 100000);
  Harness h({vorlan::init()});
  struct Case {
    std::string path;
    std::uint64_t offset, length;
    std::string bytes;
  };
  // The cases in order: a length past the end is cut to the 3 bytes that exist; an offset past the
  // end gives an empty answer, not an error; a zero length gives an empty answer; 1000 bytes from
  // 99990 of a 100000-byte file give only the last 10.
  const Case cases[] = {
      {three, 0, 4, std::string("\x01\xfe\x7f", 3)},
      {three, 1, 1, "\xfe"},
      {three, 10, 5, ""},
      {three, 0, 0, ""},
      {big, 99990, 1000, files_test::pattern(99990, 10)},
      // A length far beyond memory reserves only what the file holds.
      {big, 70000, 1ULL << 62, files_test::pattern(70000, 30000)},
  };
  for (const auto &c : cases) {
    const auto r = h.call("plugin:vorlan|fragment_read_file",
                          {{"path", c.path}, {"offset", c.offset}, {"length", c.length}});
    ASSERT_TRUE(r.ok) << r.value;
    json datas = json::array();
    // Iterating as unsigned char makes each byte a number from 0 to 255 in datas.
    for (unsigned char b : c.bytes)
      datas.push_back(b);
    EXPECT_EQ(r.value.dump(), json({{"datas", datas}, {"readLen", c.bytes.size()}}).dump())
        << c.path << " @" << c.offset;
  }
}

// Files that are not what their size says, and slices far beyond memory.
TEST(FragmentReadFile, HostileInputs) {
  Harness h({vorlan::init()});
  struct Case {
    std::string path;
    std::uint64_t offset, length;
    std::string starts;        // the answer's bytes begin so
    std::string ends;          // and end so
    std::optional<json> exact; // the whole answer, where it is fixed
  };
  const Case cases[] = {
      // The system's own files report a size of 0 and hold text all the same.
      {"/proc/self/status", 0, 5,
       "Name:", "Name:", json::parse(R"({"datas":[78,97,109,101,58],"readLen":5})")},
      {"/proc/self/status", 0, 1ULL << 40, "Name:\t", "\n", {}},
      {"/proc/self/status", 1ULL << 30, 10, "", "", json::parse(R"({"datas":[],"readLen":0})")},
  };
  for (const auto &c : cases) {
    const auto r = h.call("plugin:vorlan|fragment_read_file",
                          {{"path", c.path}, {"offset", c.offset}, {"length", c.length}});
    ASSERT_TRUE(r.ok) << c.path << ": " << r.value;
    // Only cases with a fixed answer compare it whole; every case still gets the length and end
    // checks below.
    if (c.exact)
      EXPECT_EQ(r.value.dump(), c.exact->dump()) << c.path << " @" << c.offset;
    std::string bytes;
    for (const auto &b : r.value["datas"])
      bytes += static_cast<char>(b.get<int>());
    // readLen must equal the number of bytes actually returned in datas.
    EXPECT_EQ(r.value["readLen"], bytes.size()) << c.path;
    EXPECT_EQ(bytes.substr(0, c.starts.size()), c.starts) << c.path << ": " << bytes;
    EXPECT_TRUE(bytes.size() >= c.ends.size() &&
                bytes.compare(bytes.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
        << c.path << ": " << bytes;
  }
}

// The answer is written as text straight from the bytes: a 16 MiB slice
// costs a few times its answer's text, not a value tree of 16 million numbers.
TEST(FragmentReadFile, ALargeSliceCostsAFewTimesItsAnswer) {
  // kSize is 16 MiB, written below in 1 MiB pieces.
  constexpr std::size_t kSize = 16 << 20;
  TempDir dir;
  const auto path = (dir.path() / "big").string();
  {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t at = 0; at < kSize; at += 1 << 20) {
      // Each piece continues the pattern from its offset, so the whole file equals pattern(0,
      // kSize).
      const auto piece = files_test::pattern(at, 1 << 20);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  Harness h({vorlan::init()});
  // Dispatches directly instead of using h.call so the raw CommandReply is kept, because it may
  // carry prepared text rather than a JSON value. The callback posts onto the backend, so the
  // reply is set on the pumping thread, and pumping gives up after two minutes.
  auto read = [&](std::uint64_t length) {
    std::optional<shell::CommandReply> reply;
    h.app->dispatch(
        "main", "plugin:vorlan|fragment_read_file",
        {{"path", path}, {"offset", 0}, {"length", length}}, [&](shell::CommandReply r) {
          h.backend().post([&reply, r = std::move(r)]() mutable { reply = std::move(r); });
        });
    h.backend().pump_until([&] { return reply.has_value(); }, std::chrono::minutes(2));
    return reply;
  };
  // The warm-up read lets threads and pools take their memory before the baseline, so the baseline
  // does not count them.
  read(16); // threads and pools in place before the baseline
  const long before = peak_rss_kib();
  const auto reply = read(kSize);
  const long growth = peak_rss_kib() - before;
  ASSERT_TRUE(reply && reply->ok);
  // The answer is measured from its text when the reply carries text, and from the dumped value
  // otherwise.
  const std::size_t answer = reply->text ? reply->text->size() : reply->value.dump().size();
  // Growth is in KiB, so it is multiplied by 1024 to compare bytes with three times the answer's
  // size.
  EXPECT_LT(growth * 1024, static_cast<long>(3 * answer))
      << "peak grew " << growth / 1024 << " MiB for an answer of " << answer / (1 << 20) << " MiB";
  ASSERT_TRUE(reply->text) << "answered as a value";
  const auto tail = R"(],"readLen":)" + std::to_string(kSize) + "}";
  // The first two pattern bytes are (0*7+3)%251 = 3 and (1*7+3)%251 = 10, so the text must open
  // with [3,10.
  EXPECT_EQ(reply->text->substr(0, 14), R"({"datas":[3,10)");
  EXPECT_EQ(reply->text->substr(answer - tail.size()), tail);
}

TEST(FileError, TextsAreTheSystemsMessageAndCode) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  const auto locked = dir.file("locked", 10);
  // With no permissions the file cannot be opened except by root, which is why that case is added
  // only for other users.
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  Harness h({vorlan::init()});
  struct Case {
    std::string path;
    std::string text;
  };
  std::vector<Case> cases = {
      {dir.path().string() + "/missing", "No such file or directory (os error 2)"},
      {dir.path().string() + "/folder", "Is a directory (os error 21)"},
      {dir.path().string() + "/missing/x", "No such file or directory (os error 2)"},
      {dir.path().string() + std::string("/a\0b", 4),
       "strings passed to WinAPI cannot contain NULs"},
  };
  // Root reads any file; the permission case only means something otherwise.
  if (::geteuid() != 0)
    cases.push_back({locked, "Permission denied (os error 13)"});
  // What is not a regular file has no end (or waits for a writer): refused.
  const auto fifo = dir.path() / "fifo";
  // The FIFO has no end and an open could wait for a writer, so the command must refuse it rather
  // than block.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo.string(), "Invalid argument (os error 22)"});
  // /dev/zero is a character device with no end, and it is refused with the same text as the FIFO.
  cases.push_back({"/dev/zero", "Invalid argument (os error 22)"});
  for (const auto &c : cases) {
    const auto r = h.call("plugin:vorlan|fragment_read_file",
                          {{"path", c.path}, {"offset", 0}, {"length", 1ULL << 40}});
    EXPECT_FALSE(r.ok);
    // A failed read answers with the bare error text as its value.
    EXPECT_EQ(r.value, c.text) << c.path;
    // The uploads read their files the same way, before anything is sent.
    const auto up = h.call("plugin:vorlan|fragment_upload_file", {{"id", 1},
                                                                  {"url", "http://127.0.0.1:9/"},
                                                                  {"filePath", c.path},
                                                                  {"headers", json::object()}});
    // The upload's port 9 is never reached in these cases, because the file error comes first and
    // gives the same text.
    EXPECT_EQ(up.value, c.text) << c.path;
  }
  // The 0xff byte is not valid UTF-8, so the last component shows it as U+FFFD, whose UTF-8 bytes
  // are EF BF BD.
  EXPECT_EQ(vorlan::last_component("/tmp/bad\xff.png"), "bad\xEF\xBF\xBD.png");
  EXPECT_EQ(vorlan::FileError::from_os(ENOSPC).what(),
            std::string("No space left on device (os error 28)"));
}

TEST(FileCommands, RejectBadArgumentsBeforeRunning) {
  Harness h({vorlan::init()});
  struct Case {
    std::string cmd;
    json args;
    std::string text;
  };
  // Arguments are checked before the command body runs. The error text names the argument and the
  // command, then the type problem. 4294967296 is 2^32, one past the largest u32. Command names
  // are matched exactly, so get_File_info is not found.
  const Case cases[] = {
      {"fragment_read_file",
       {{"path", "/x"}, {"offset", -1}, {"length", 1}},
       "invalid args `offset` for command `fragment_read_file`: invalid value: integer `-1`, "
       "expected u64"},
      {"fragment_read_file",
       {{"path", "/x"}, {"offset", 1.5}, {"length", 1}},
       "invalid args `offset` for command `fragment_read_file`: invalid type: floating point "
       "`1.5`, expected u64"},
      {"fragment_read_file",
       {{"path", "/x"}, {"offset", 0}},
       "invalid args `length` for command `fragment_read_file`: command fragment_read_file "
       "missing required key length"},
      {"upload_file",
       {{"url", "http://127.0.0.1:1/"}, {"path", "/x"}, {"headers", {{"a", 5}}}},
       "invalid args `headers` for command `upload_file`: invalid type: integer `5`, expected a "
       "string"},
      {"fragment_upload_file",
       {{"id", 4294967296LL}, {"url", "u"}, {"filePath", "/x"}, {"headers", json::object()}},
       "invalid args `id` for command `fragment_upload_file`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"get_file_info", json::object(),
       "invalid args `filePath` for command `get_file_info`: command get_file_info missing "
       "required key filePath"},
      {"get_File_info", json::object(), "command get_File_info not found"},
  };
  for (const auto &c : cases) {
    // Every command is reached under the plugin's prefix.
    const auto r = h.call("plugin:vorlan|" + c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_EQ(r.value, c.text);
  }
}

} // namespace
