// shell:updater — the program's self-update: the manifest check, signed
// packages and their installation over the running program's folder.
//
// The pure pieces are declared here so that tests can hold them to their
// tables. Thread-safety: every function here is pure or works only on the
// paths it is given; none keeps state.
#pragma once

#include "shell/app.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::services::update {

// Each received piece of a package download: {"chunkLength", "contentLength"}
// (the total, null while the server has not said it).
inline constexpr std::string_view kDownloadProgress = "shell://updater/download-progress";

// The file an installed program's folder holds (its version text); a folder
// without it was not installed from a package and is never replaced.
inline constexpr std::string_view kPackageMarker = ".vorlan-package";

// ---- versions -----------------------------------------------------------------

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre; // pre-release identifiers; build metadata is dropped
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build.7"; none when the text is not of that form.
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence as semantic versioning orders it: <0, 0, >0.
int compare(const SemVer &a, const SemVer &b);

// ---- the manifest -----------------------------------------------------------------

struct Manifest {
  std::string version;
  std::string date; // "YYYY-MM-DD HH:MM:SS +HH:MM", "" when the manifest has none
  std::string notes;
  std::string url;       // the package for this platform
  std::string signature; // the text of its minisign signature file
};

// The platform key of this build ("linux-x86_64").
std::string platform_key();

// Reads {"version", "notes"?, "pub_date"? (RFC 3339), "platforms": {key:
// {"url", "signature" (base64 of the signature file)}}}. Throws ShellError
// naming what is wrong.
Manifest parse_manifest(const json &manifest, std::string_view platform);

// ---- signatures -------------------------------------------------------------------

struct PublicKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// A minisign public key file's text (comment line, key line), or its key line
// alone. Throws ShellError when it is not a key.
PublicKey parse_public_key(std::string_view text);

// Checks the file against a minisign signature file's text (legacy or
// prehashed, with its trusted comment) and answers the trusted comment,
// which the signature covers too. Throws ShellError with the reason when it
// does not verify.
std::string verify_signature(const PublicKey &key, std::string_view signature_text,
                             const std::filesystem::path &file);

// ---- packages -----------------------------------------------------------------------

// The largest package a download takes, whatever its Content-Length says.
inline constexpr std::uint64_t kLargestPackage = 512ull << 20;

// The longest a download may take from start to end (30 minutes), beside
// the low-speed limit: a server that trickles a few bytes a second is not
// slow enough for that one.
std::chrono::seconds longest_download();
// For tests, which cannot wait the default.
void set_longest_download(std::chrono::seconds time);

// The version a package was signed for: the trusted comment's, as the
// packaging script writes it ("vorlan <version> <platform>"), else the text
// of the package's marker. Throws ShellError when neither names a version,
// when the two name different ones, or when the comment names another
// platform.
std::string signed_version(std::string_view trusted_comment, std::string_view marker,
                           std::string_view platform);

// Throws ShellError unless the package's version is the one the manifest
// offered and newer than the running program's (any version is newer than
// one that is not a semantic version).
void check_offered_version(const std::string &package, const std::string &offered,
                           const std::string &running);

// Removes the package files that earlier runs left in `temp` (a download
// cut short by the program's end, from versions whose package files had a
// name, or on a file system without unnamed files):
// "vorlan-update-*.pkg", regular files of our user only; a link is never
// followed. Errors are ignored: nothing depends on the sweep.
void sweep_leftover_packages(const std::filesystem::path &temp);

// Unpacks a package (a gzip-compressed ustar archive of the install folder:
// folders and regular files only) next to `install_dir` and swaps it in
// whole; the folder is either the old program or the new one, never a mix.
// The package must hold `program` (the executable's file name) and the
// marker, and `install_dir` must hold the marker. `accept` is handed the
// unpacked marker's text before the swap and may refuse the package by
// throwing. Throws ShellError with the reason; the old folder is then
// untouched.
void install_package(const std::filesystem::path &package, const std::filesystem::path &install_dir,
                     const std::string &program,
                     const std::function<void(const std::string &marker)> &accept = {});

} // namespace shell::services::update
