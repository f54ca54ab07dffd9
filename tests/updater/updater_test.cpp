// The updater's pieces: version order, the manifest, minisign signatures
// against the test key pair, and package installation over a folder.
#include "core/base64.hpp"
#include "shell/services/services.hpp"
#include "shell/services/updater.hpp"
#include "support/fake_backend.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
namespace up = shell::services::update;
using shell::json;

namespace {

// Root of the key and fixture files, taken from the build's UPDATER_TEST_DIR setting; the
// signature tests read keys/ and fixtures/ beneath it.
const fs::path kHere = UPDATER_TEST_DIR;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string rather
// than an error.
std::string read(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs fn and returns the text of the shell::ShellError it throws, or an empty string when it
// returns normally, so one string comparison covers both success and failure; exceptions of any
// other type pass through to gtest.
std::string error_of(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const shell::ShellError &e) {
    return e.what();
  }
  return "";
}

// The pairs cover the semantic version precedence rules: numeric fields compare as numbers (9 <
// 10), a pre-release sorts below its release, a longer pre-release with an equal prefix sorts
// higher, numeric identifiers compare as numbers (2 < 10) and below alphanumeric ones (9 < alpha),
// and alphanumeric ones compare as text (beta < rc).
TEST(UpdaterVersions, OrderAsSemanticVersions) {
  // {lower, higher}
  const std::vector<std::pair<std::string, std::string>> ordered = {
      {"2.0.34", "2.0.35"},
      {"2.0.9", "2.0.10"},
      {"1.9.99", "2.0.0"},
      {"2.0.35-rc.1", "2.0.35"},
      {"2.0.35-alpha", "2.0.35-alpha.1"},
      {"2.0.35-alpha.2", "2.0.35-alpha.10"},
      {"2.0.35-9", "2.0.35-alpha"},
      {"2.0.35-beta", "2.0.35-rc"},
  };
  for (const auto &[lo, hi] : ordered) {
    // Both sides must parse before a comparison means anything, so ASSERT stops at the first pair
    // that does not and names it.
    const auto a = up::parse_semver(lo), b = up::parse_semver(hi);
    ASSERT_TRUE(a && b) << lo << " " << hi;
    // compare is checked in both directions, so a result that ignored argument order, such as
    // always returning -1, would fail.
    EXPECT_LT(up::compare(*a, *b), 0) << lo << " < " << hi;
    EXPECT_GT(up::compare(*b, *a), 0) << hi << " > " << lo;
  }
  // Build metadata after + takes no part in precedence, so these two versions compare equal.
  EXPECT_EQ(up::compare(*up::parse_semver("2.0.34+build.5"), *up::parse_semver("2.0.34")), 0);
  // Refused forms: too few or too many fields, a leading v, a non-numeric field, a leading zero in
  // a numeric field or a numeric pre-release identifier, an empty pre-release, and empty input.
  for (const auto *bad :
       {"2.0", "2.0.34.0", "v2.0.34", "2.0.x", "02.0.1", "2.0.1-", "2.0.1-01", ""})
    EXPECT_FALSE(up::parse_semver(bad)) << bad;
}

// A manifest every check accepts; the refusal cases below copy it and change one field, so each
// error can be traced to that field alone.
json good_manifest() {
  return json::parse(
      R"({"version": "2.0.35", "notes": "修复若干问题", "pub_date": "2026-12-01T09:30:00Z",
    "platforms": {"linux-x86_64": {"url": "https://u.example/p.pkg", "signature": "dW50cnVzdGVk"}}})");
}

TEST(UpdaterManifest, ReadsItsFieldsAndNamesWhatIsWrong) {
  // The platform key selects one entry of platforms; url and signature are read from that entry
  // only.
  const auto m = up::parse_manifest(good_manifest(), "linux-x86_64");
  EXPECT_EQ(m.version, "2.0.35");
  EXPECT_EQ(m.notes, "修复若干问题");
  // pub_date is rewritten as date, time and offset separated by spaces, with Z written as the
  // offset +00:00.
  EXPECT_EQ(m.date, "2026-12-01 09:30:00 +00:00");
  EXPECT_EQ(m.url, "https://u.example/p.pkg");
  // The signature is stored decoded from base64, not as the text the manifest carries.
  EXPECT_EQ(m.signature, "untrusted");

  auto offset = good_manifest();
  // A fractional second is dropped and a non-zero offset is kept as given rather than converted,
  // so 17:30:00.25+08:00 reads as 17:30:00 +08:00.
  offset["pub_date"] = "2026-12-01T17:30:00.25+08:00";
  EXPECT_EQ(up::parse_manifest(offset, "linux-x86_64").date, "2026-12-01 17:30:00 +08:00");

  // Copies the good manifest with one key replaced, so each case breaks a single field.
  const auto with = [](const char *key, json value) {
    auto m = good_manifest();
    m[key] = std::move(value);
    return m;
  };
  // The errors quote the offending value where there is one (2.0, yesterday), name the field by
  // its JSON key, and name the platform when it has no package.
  const std::vector<std::pair<json, std::string>> refused = {
      {json::array(), "the update manifest is not a JSON object"},
      {with("version", "2.0"), "the update manifest's version is not a semantic version: 2.0"},
      {with("version", 35), "the update manifest's \"version\" is not a text"},
      {with("pub_date", "yesterday"),
       "the update manifest's \"pub_date\" is not an RFC 3339 date: yesterday"},
      {with("platforms", json::object()), "the update manifest has no package for linux-x86_64"},
      {with("platforms", json::parse(R"({"linux-x86_64": {"url": "https://u/p"}})")),
       "the update manifest has no \"signature\""},
      {with("platforms",
            json::parse(R"({"linux-x86_64": {"url": "https://u/p", "signature": "%%"}})")),
       "the update manifest's signature is not base64"},
  };
  // The manifest is streamed after a failed expectation so the failing case is shown.
  for (const auto &[manifest, text] : refused)
    EXPECT_EQ(error_of([&] { up::parse_manifest(manifest, "linux-x86_64"); }), text) << manifest;
}

// Both signature files for the same payload must verify with keys/test.pub, and verify_signature
// returns the trusted comment of the signature it accepted.
TEST(UpdaterSignature, VerifiesMinisignFilesAndRefusesAnyChange) {
  const auto key = up::parse_public_key(read(kHere / "keys/test.pub"));
  const fs::path payload = kHere / "fixtures/payload.txt";
  // The legacy file signs the same payload in the older minisign form; each file is paired with
  // the trusted comment it must return.
  const std::pair<const char *, const char *> signed_files[] = {
      {"payload.txt.minisig", "file:payload.txt"},
      {"payload.txt.legacy.minisig", "file:payload.txt legacy"}};
  for (const auto &[sig, trusted] : signed_files) {
    std::string comment;
    // An empty result from error_of means verify_signature threw no ShellError for that file.
    EXPECT_EQ(error_of([&] {
                comment = up::verify_signature(key, read(kHere / "fixtures" / sig), payload);
              }),
              "")
        << sig;
    EXPECT_EQ(comment, trusted) << sig;
  }

  // A copy of the payload with one bit changed, written under a fixed name in the system temporary
  // folder and removed once the cases have run.
  const fs::path tmp = fs::temp_directory_path() / "vorlan-updater-sig.txt";
  auto changed = read(payload);
  // XOR with 1 flips the lowest bit of the first byte, the smallest possible change to the signed
  // bytes.
  changed[0] ^= 1;
  std::ofstream(tmp, std::ios::binary) << changed;
  const auto sig = read(kHere / "fixtures/payload.txt.minisig");
  // A signature whose trusted comment starts with FILE instead of file; the payload is untouched,
  // so its refusal shows the trusted comment is itself covered by the signature.
  auto comment = sig;
  comment.replace(comment.find("file:payload.txt"), 4, "FILE");
  const auto other = up::parse_public_key(read(kHere / "fixtures/other.pub"));
  const std::string refused = "the update package's signature does not verify";
  // key is a reference, so each Case borrows key or other, both of which outlive the cases vector.
  struct Case {
    const up::PublicKey &key;
    std::string signature;
    fs::path file;
    std::string error;
  };
  // A changed payload (with either signature form) and a changed trusted comment all give the
  // plain verification error, while a foreign key and text that is not a signature each have their
  // own message.
  const std::vector<Case> cases = {
      {key, sig, tmp, refused},
      {key, read(kHere / "fixtures/payload.txt.legacy.minisig"), tmp, refused},
      {key, comment, payload, refused},
      {other, sig, payload, "the update package was signed with another key"},
      {key, "untrusted comment: x\nnot base64\n", payload,
       "the update package's signature is malformed"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(error_of([&] { up::verify_signature(c.key, c.signature, c.file); }), c.error)
        << c.signature;
  fs::remove(tmp);

  // A base64 text far too short to hold a key is refused as not being a public key.
  EXPECT_EQ(error_of([] { up::parse_public_key("RWQ="); }),
            "the update public key is not a minisign public key");
  // The build setting's form: the base64 text of the whole key file.
  const auto setting = core::base64_decode(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkNCMDMyOEU0NUEzRjgyMQpSV1FoK0tORmpqS3di"
      "QXUybHBYR0thejNhS0cwSEZNSTd1cUdONE5xVUd1a0hSYWJDM2F0U0dkSAo=",
      core::Base64Padding::required);
  // setting.failure carries the decoder's reason when ok() is false.
  ASSERT_TRUE(setting.ok()) << setting.failure;
  EXPECT_EQ(up::parse_public_key(setting.bytes).key, key.key);
}

// signed_version takes the version from the signature's trusted comment and from the package's
// marker text, checks them against each other and against the platform, and returns the one
// version they agree on.
TEST(UpdaterVersions, APackageIsBoundToTheVersionItWasSignedFor) {
  const std::string none = "the update package names no version";
  struct Case {
    std::string comment, marker, version_or_error;
  };
  // A comment of the form name, version, platform supplies the version even with no marker; a
  // comment without one, such as file:payload.txt, needs a marker holding a semantic version; the
  // marker's trailing newline is not part of the version; when both carry a version they must
  // agree, and the comment's platform must be the one asked for.
  const Case cases[] = {
      {"vorlan 2.0.34 linux-x86_64", "2.0.34\n", "2.0.34"},
      {"vorlan 2.0.34 linux-x86_64", "", "2.0.34"},
      {"vorlan 2.0.34-rc.1 linux-x86_64", "2.0.34-rc.1\n", "2.0.34-rc.1"},
      {"file:payload.txt", "2.0.35\n", "2.0.35"},
      {"file:payload.txt", "", none},
      {"file:payload.txt", "latest\n", none},
      {"vorlan latest linux-x86_64", "", none},
      {"vorlan 2.0.34 linux-aarch64", "2.0.34\n",
       "the update package was signed for linux-aarch64, not linux-x86_64"},
      {"vorlan 2.0.34 linux-x86_64", "2.0.33\n",
       "the update package was signed for version 2.0.34 but holds version 2.0.33"},
  };
  for (const auto &c : cases) {
    std::string got;
    const auto error =
        error_of([&] { got = up::signed_version(c.comment, c.marker, "linux-x86_64"); });
    // Folding result and error into one string lets each case name either the version expected or
    // the error expected.
    EXPECT_EQ(error.empty() ? got : error, c.version_or_error) << c.comment << " / " << c.marker;
  }

  // [package, offered, running, error]
  const std::vector<std::array<std::string, 4>> offered = {
      {"2.0.34", "2.0.34", "2.0.33", ""},
      {"2.0.34", "2.0.34", "not-semver", ""},
      {"2.0.34", "2.0.40", "2.0.33", "the update package is version 2.0.34, not 2.0.40 as offered"},
      {"2.0.33", "2.0.33", "2.0.33",
       "the update package's version 2.0.33 is not newer than this program's 2.0.33"},
      {"2.0.32", "2.0.32", "2.0.33",
       "the update package's version 2.0.32 is not newer than this program's 2.0.33"},
  };
  // check_offered_version needs the package's version to equal the one the manifest offered and to
  // be newer than the running program's; a running version that is not semantic skips the newer
  // check, as the second row shows.
  for (const auto &[package, offer, running, error] : offered)
    EXPECT_EQ(error_of([&] { up::check_offered_version(package, offer, running); }), error)
        << package << " as " << offer << " over " << running;
}

// ---- packages -----------------------------------------------------------------------

struct Entry {
  // Archive path as written in the header; only its first 100 bytes fit the ustar name field.
  std::string name;
  // File contents for type '0', or the link target for type '2'; folders leave it empty.
  std::string data;
  // The ustar type flag: '0' regular file, '2' symbolic link, '5' folder.
  char type = '0';
  // Permission bits, written in octal into the header's mode field.
  unsigned mode = 0644;
};

// A ustar number: len - 1 octal digits, zero-padded, then NUL.
void octal(char *field, std::size_t len, std::uint64_t v) {
  // The loop fills len - 1 digits from the right, three bits at a time, e.g. len 8 and 0644 give
  // 0000644 and then the NUL; digits beyond the field's width are lost.
  field[len - 1] = '\0';
  for (std::size_t i = len - 1; i-- > 0; v >>= 3)
    field[i] = static_cast<char>('0' + (v & 7));
}

// A gzip-compressed ustar archive of the entries, as the packaging script writes one.
std::string make_package(const std::vector<Entry> &entries, bool bad_checksum = false) {
  // Each entry becomes a 512-byte header, followed, for regular files only, by its data padded to
  // a multiple of 512.
  std::string tar;
  for (const auto &e : entries) {
    // Zero-filled so every header field not written below reads as empty.
    char h[512] = {};
    // Names longer than 100 bytes are cut, not split into the ustar prefix field.
    std::memcpy(h, e.name.data(), std::min<std::size_t>(e.name.size(), 100));
    octal(h + 100, 8, e.mode);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    // Only regular files declare a size; folders and links have no data blocks after their header.
    octal(h + 124, 12, e.type == '0' ? e.data.size() : 0);
    octal(h + 136, 12, 0);
    h[156] = e.type;
    if (e.type == '2')
      std::memcpy(h + 157, e.data.data(), e.data.size());
    // The magic "ustar" with its terminating NUL (6 bytes), then the version "00".
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // ustar sums the header with its own checksum field counted as eight spaces, so the memset
    // must come before the sum.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h)
      sum += c;
    // Six octal digits, a NUL, and the eighth byte left a space from the memset; bad_checksum
    // stores one more than the real sum so the header no longer checks.
    octal(h + 148, 7, sum + (bad_checksum ? 1 : 0));
    tar.append(h, 512);
    if (e.type == '0') {
      tar += e.data;
      // Pads to the next block boundary: 3000 bytes leave 3000 % 512 = 440, so 72 zero bytes
      // follow; an exact multiple gets none because of the outer % 512.
      tar.append((512 - e.data.size() % 512) % 512, '\0');
    }
  }
  // Two zero blocks mark the end of the archive.
  tar.append(1024, '\0');
  // compressBound covers a zlib stream; the extra 64 bytes leave room for the larger gzip header
  // and trailer, so a single deflate call with Z_FINISH can write everything.
  std::string gz(compressBound(tar.size()) + 64, '\0');
  z_stream z{};
  // Window bits 15 + 16 ask zlib for a gzip wrapper instead of a zlib one, at level 9 with memory
  // level 8.
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef *>(tar.data());
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef *>(gz.data());
  z.avail_out = static_cast<uInt>(gz.size());
  deflate(&z, Z_FINISH);
  // total_out is the number of bytes written, trimming the unused end of the buffer.
  gz.resize(z.total_out);
  deflateEnd(&z);
  return gz;
}

// Maps each path under dir, relative to it, to the file's contents or "<dir>" for anything else;
// std::map keeps the result independent of directory iteration order.
std::map<std::string, std::string> tree(const fs::path &dir) {
  std::map<std::string, std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? read(e.path()) : "<dir>";
  return out;
}

class UpdaterPackage : public ::testing::Test {
protected:
  // Each test gets a fresh folder from mkdtemp holding an install folder with a program, an icon
  // in a subfolder and a package marker reading 2.0.34.
  void SetUp() override {
    char pattern[] = "/tmp/vorlan-updater-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    install = root / "app";
    fs::create_directories(install / "icons");
    std::ofstream(install / "vorlan") << "old program";
    std::ofstream(install / "icons/a.png") << "old icon";
    // install_package refuses a folder without this marker, as the test without it shows.
    std::ofstream(install / up::kPackageMarker) << "2.0.34";
    // Snapshot of the starting folder, compared after refused installs to show nothing in it
    // changed.
    old_tree = tree(install);
  }
  void TearDown() override { fs::remove_all(root); }

  // Writes bytes as p.pkg beside the install folder, installs it for the program file named in the
  // call, and returns the error text, empty on success.
  std::string install_bytes(const std::string &bytes) {
    const auto pkg = root / "p.pkg";
    std::ofstream(pkg, std::ios::binary) << bytes;
    return error_of([&] { up::install_package(pkg, install, "vorlan"); });
  }
  // Nothing but the install folder and the package is left beside it.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    // Any entry in root besides the install folder and p.pkg is reported; an install, whether it
    // succeeds or fails, must leave none.
    for (const auto &e : fs::directory_iterator(root))
      if (e.path() != install && e.path().filename() != "p.pkg")
        out.push_back(e.path().filename().string());
    return out;
  }

  fs::path root, install;
  std::map<std::string, std::string> old_tree;
};

// A package whose paths all start with ./, holding the program marked executable, a folder with a
// 3000-byte file spanning several blocks, and a marker naming 2.0.35.
const std::vector<Entry> kNewProgram = {
    {"./", "", '5', 0755},
    {"./vorlan", "new program", '0', 0755},
    {"./share/", "", '5', 0755},
    {"./share/notes.txt", std::string(3000, 'n'), '0', 0644},
    {"./.vorlan-package", "2.0.35", '0', 0644},
};

TEST_F(UpdaterPackage, ReplacesTheWholeFolder) {
  ASSERT_EQ(install_bytes(make_package(kNewProgram)), "");
  // The leading ./ is gone, the old icons folder is gone rather than merged, and the marker now
  // holds the new version.
  const std::map<std::string, std::string> expected = {{"vorlan", "new program"},
                                                       {"share", "<dir>"},
                                                       {"share/notes.txt", std::string(3000, 'n')},
                                                       {".vorlan-package", "2.0.35"}};
  EXPECT_EQ(tree(install), expected);
  // Mode 0755 from the archive must survive so the new program can be run.
  EXPECT_TRUE((fs::status(install / "vorlan").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpdaterPackage, RefusesABadPackageAndKeepsTheOldProgram) {
  const auto with = [](Entry extra) {
    auto entries = kNewProgram;
    entries.push_back(std::move(extra));
    return make_package(entries);
  };
  const auto good = make_package(kNewProgram);
  const std::string prefix = "the update package could not be installed: ";
  // Each case breaks one thing: a cut-off stream, bytes that are not gzip, a wrong header
  // checksum, a parent-folder or absolute path, a symbolic link, and a package without the program
  // file named in the install call.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {good.substr(0, good.size() / 2), "it ends early"},
      {"not a package at all", "it is not a gzip archive"},
      {make_package(kNewProgram, true), "its archive is damaged"},
      {with({"../escape", "x"}), "it names a path outside its folder: ../escape"},
      {with({"/etc/escape", "x"}), "it names a path outside its folder: /etc/escape"},
      {with({"./share/link", "/etc/passwd", '2'}),
       "it holds an entry that is neither a folder nor a file: share/link"},
      {make_package({{"./.vorlan-package", "2.0.35"}, {"./other", "x"}}),
       "it holds no program vorlan"},
  };
  for (const auto &[bytes, why] : cases) {
    EXPECT_EQ(install_bytes(bytes), prefix + why);
    // After every refusal the old tree is intact and nothing extra is left in root.
    EXPECT_EQ(tree(install), old_tree) << why;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << why;
  }
}

TEST_F(UpdaterPackage, APackageRefusedForItsMarkerLeavesTheOldProgram) {
  const auto pkg = root / "p.pkg";
  std::ofstream(pkg, std::ios::binary) << make_package(kNewProgram);
  std::string seen;
  const auto error = error_of([&] {
    // The fourth argument receives the package's marker text before the folder is replaced;
    // throwing from it aborts the install, and its error reaches the caller unchanged.
    up::install_package(pkg, install, "vorlan", [&](const std::string &marker) {
      seen = marker;
      throw shell::ShellError("the update package is version 2.0.35, not 2.0.40 as offered");
    });
  });
  EXPECT_EQ(error, "the update package is version 2.0.35, not 2.0.40 as offered");
  // The callback saw the marker from the package, not the installed folder's 2.0.34.
  EXPECT_EQ(seen, "2.0.35");
  EXPECT_EQ(tree(install), old_tree);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpdaterPackage, NeverReplacesAFolderThatWasNotInstalledFromAPackage) {
  // Without the marker the folder is refused before anything in it is touched.
  fs::remove(install / up::kPackageMarker);
  EXPECT_EQ(install_bytes(make_package(kNewProgram)),
            "the update package could not be installed: the program's folder " + install.string() +
                " was not installed from a package");
  EXPECT_EQ(read(install / "vorlan"), "old program");
}

// The sweep deletes only regular files directly in the given folder whose names are the update
// prefix, digits and .pkg.
TEST(UpdaterPackageFiles, TheSweepRemovesOnlyOurLeftoverPackages) {
  char pattern[] = "/tmp/vorlan-sweep-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path temp = pattern;
  const fs::path outside = temp / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "kept.pkg") << "x";
  for (const auto *name : {"vorlan-update-123.pkg", "vorlan-update-4567890.pkg", "other.pkg",
                           "vorlan-update-.pkg", "vorlan-update-1.txt"})
    std::ofstream(temp / name) << "left";
  // A link with a matching name is kept, and so is the file it points to.
  fs::create_symlink(outside / "kept.pkg", temp / "vorlan-update-link.pkg");
  fs::create_directory(temp / "vorlan-update-dir.pkg");
  up::sweep_leftover_packages(temp);
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(temp))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // Survivors: a name with no digits, one with another extension, an unrelated name, a folder, a
  // symbolic link and the outside folder; only the two numbered regular files went.
  const std::vector<std::string> expected = {"other.pkg",
                                             "outside",
                                             "vorlan-update-.pkg",
                                             "vorlan-update-1.txt",
                                             "vorlan-update-dir.pkg",
                                             "vorlan-update-link.pkg"};
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(outside / "kept.pkg"));
  fs::remove_all(temp);
}

// ---- the service through the command road --------------------------------------------

TEST(UpdaterService, WithoutAPublicKeyThereIsNoUpdate) {
  // register_all adds the shell's services, the updater among them, to the harness's app.
  testing_support::Harness h;
  shell::services::register_all(*h.app);
  ASSERT_TRUE(h.app->config().updater.pubkey.empty()) << "the test build carries no update key";
  const auto check = h.call("shell:updater|check");
  ASSERT_TRUE(check.ok) << check.value;
  // With no key, check reports nothing available rather than failing.
  EXPECT_EQ(check.value, json({{"available", false}}));
  const auto install = h.call("shell:updater|install");
  EXPECT_FALSE(install.ok);
  // install has nothing to act on, since no check has offered an update.
  EXPECT_EQ(install.value, "there is no update to install: check for one first");
}

} // namespace
