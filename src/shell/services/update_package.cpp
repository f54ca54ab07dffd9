// Our Linux update package: a gzip-compressed ustar archive of the install
// folder, folders and regular files only. It is unpacked into a fresh folder
// beside the install folder (same file system) and swapped in with one
// rename, so a cut or broken package never leaves a half-installed program.
#include "shell/services/services.hpp"
#include "shell/services/updater.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <random>

namespace shell::services::update {

namespace fs = std::filesystem;

namespace {

// Each failure while unpacking or installing passes through here, so every message carries the
// same prefix.
[[noreturn]] void refuse(const std::string &why) {
  throw ShellError("the update package could not be installed: " + why);
}

// The archive's bytes, inflated as they are read.
class GzipReader {
public:
  // The compressed file is read in 64 KiB blocks.
  explicit GzipReader(const fs::path &file) : in_(file, std::ios::binary), buf_(1 << 16) {
    if (!in_)
      refuse("it could not be read");
    // A windowBits value of 15 + 16 makes zlib accept only a gzip wrapper, with a 32 KiB window.
    if (inflateInit2(&z_, 15 + 16) != Z_OK)
      refuse("the decompressor could not be set up");
  }
  ~GzipReader() { inflateEnd(&z_); }
  // Copying is deleted because z_ points into buf_ and a zlib state cannot be shared.
  GzipReader(const GzipReader &) = delete;
  GzipReader &operator=(const GzipReader &) = delete;

  // Fills `out` whole; false at a clean end before the first byte.
  bool read(char *out, std::size_t n) {
    // The output goes straight into the caller's buffer, and the loop runs until all n bytes are
    // filled.
    z_.next_out = reinterpret_cast<Bytef *>(out);
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0) {
      if (ended_) {
        // The stream ending with nothing yet written in this call is a clean end; ending part way,
        // say after 300 of a 512-byte header, is refused.
        if (z_.avail_out == n)
          return false;
        refuse("it ends early");
      }
      if (z_.avail_in == 0) {
        // Input is refilled only once zlib has used all of it; the end of the file sets failbit,
        // not badbit, and gcount gives the short count.
        in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        if (in_.bad())
          refuse("it could not be read");
        z_.next_in = reinterpret_cast<Bytef *>(buf_.data());
        z_.avail_in = static_cast<uInt>(in_.gcount());
        // No bytes left while the gzip stream is unfinished means the file is cut.
        if (z_.avail_in == 0)
          refuse("it ends early");
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      // After the first member ends, nothing more is read from the file, so a second gzip member
      // is never seen.
      if (rc == Z_STREAM_END)
        ended_ = true;
      else if (rc != Z_OK)
        refuse("it is not a gzip archive");
    }
    return true;
  }

private:
  std::ifstream in_;
  std::vector<char> buf_;
  z_stream z_{};
  bool ended_ = false;
};

// Spaces at the start are skipped, then octal digits are read up to a NUL, a space or the end of
// the field: "0000644" followed by NUL gives 420. Any other byte, including a base-256 size byte,
// is refused, and an empty field gives 0.
std::uint64_t octal(const char *field, std::size_t len) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < len && field[i] == ' ')
    ++i;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i)
    v = v * 8 + static_cast<std::uint64_t>(field[i] - '0');
  if (i < len && field[i] != '\0' && field[i] != ' ')
    refuse("its archive is damaged");
  return v;
}

std::string text_field(const char *field, std::size_t len) {
  // Stops at the first NUL; a field filled to its end without a NUL keeps all len bytes.
  return std::string(field, strnlen(field, len));
}

// The entry's path inside the folder; a path that could leave it is refused.
fs::path entry_path(const char *header) {
  std::string name = text_field(header, 100);
  // The ustar prefix field at offset 345, when present, is joined in front of the 100-byte name.
  const std::string prefix = text_field(header + 345, 155);
  if (!prefix.empty())
    name = prefix + "/" + name;
  fs::path out;
  // Empty and "." parts are dropped, so "./bin/app/" becomes "bin/app".
  for (const auto &part : fs::path(name)) {
    const auto s = part.string();
    if (s == "." || s.empty())
      continue;
    // A root part from an absolute name, any "..", and any backslash are refused, so `out` always
    // stays below the folder it is joined to.
    if (s == ".." || part.has_root_directory() || s.find('\\') != std::string::npos)
      refuse("it names a path outside its folder: " + name);
    out /= part;
  }
  // Only "." or "./" may give an empty path: the archive's entry for its own top folder.
  if (out.empty() && name != "." && name != "./")
    refuse("it has an entry without a name");
  return out;
}

void write_file(GzipReader &in, const fs::path &path, std::uint64_t size, unsigned mode) {
  // O_EXCL refuses an entry that names an existing file instead of overwriting it; masking with
  // 0755 drops setuid, setgid, sticky and group or other write, and the umask applies on top.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0755);
  if (fd < 0)
    refuse(path.filename().string() + ": " + os_error_text({errno, std::system_category()}));
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (std::uint64_t left = size; left > 0;) {
    // Copies at most 64 KiB at a time: a 100,000-byte file goes as 65,536 and then 34,464.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    // A partial file stays in the staged folder and goes with it.
    if (!in.read(buf.data(), n)) {
      ::close(fd);
      refuse("it ends early");
    }
    // After a failed write, the remaining chunks are still read but no longer written, and the
    // failure is raised after fsync.
    for (std::size_t done = 0; ok && done < n;) {
      const auto w = ::write(fd, buf.data() + done, n - done);
      ok = w > 0;
      done += ok ? static_cast<std::size_t>(w) : 0;
    }
    left -= n;
  }
  // On disk before the swap: a crash right after it must not leave empty files.
  ok = ok && ::fsync(fd) == 0;
  // errno is saved because close may change it.
  const int err = errno;
  ::close(fd);
  if (!ok)
    refuse(path.filename().string() + ": " + os_error_text({err, std::system_category()}));
  // Skip the padding to the next 512-byte block.
  if (const auto pad = (512 - size % 512) % 512; pad > 0) {
    char skip[512];
    if (!in.read(skip, pad))
      refuse("it ends early");
  }
}

void unpack(const fs::path &package, const fs::path &into) {
  GzipReader in(package);
  char header[512];
  // Each pass reads one 512-byte header and, for a file, its data and padding, so the stream
  // always sits at the next header.
  while (in.read(header, sizeof header)) {
    // Only the first of the closing zero blocks is read.
    if (std::all_of(header, header + 512, [](char c) { return c == '\0'; }))
      return; // the end-of-archive blocks
    if (std::memcmp(header + 257, "ustar", 5) != 0)
      refuse("it is not a ustar archive");
    // The checksum is the sum of all 512 bytes, as unsigned, with the eight checksum bytes counted
    // as spaces (8 × 32 = 256).
    std::uint64_t sum = 0;
    for (int i = 0; i < 512; ++i)
      sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    if (sum != octal(header + 148, 8))
      refuse("its archive is damaged");
    const auto rel = entry_path(header);
    const auto size = octal(header + 124, 12);
    const auto mode = static_cast<unsigned>(octal(header + 100, 8));
    const char type = header[156];
    std::error_code ec;
    // Only folders ('5') and regular files ('0' or the older NUL) are accepted, so the unpacked
    // tree never holds links or devices.
    if (type == '5') {
      // An existing folder is fine, and the folder's mode from the header is not applied.
      fs::create_directories(into / rel, ec);
    } else if (type == '0' || type == '\0') {
      // Parent folders are created first, so a file may come before its folder's own entry.
      fs::create_directories((into / rel).parent_path(), ec);
      if (!ec)
        write_file(in, into / rel, size, mode);
    } else {
      refuse("it holds an entry that is neither a folder nor a file: " + rel.string());
    }
    if (ec)
      refuse(rel.string() + ": " + os_error_text(ec));
  }
  // The data ran out before any all-zero block, so an archive without its end marker is refused.
  refuse("it ends early");
}

// A folder removed when it goes out of scope unless released.
struct Scratch {
  // Its destructor removes this path, so whatever it names on leaving scope is deleted; an empty
  // path keeps everything.
  fs::path path;
  ~Scratch() {
    std::error_code ec;
    if (!path.empty())
      fs::remove_all(path, ec);
  }
};

fs::path beside(const fs::path &dir, const char *what) {
  std::random_device rd;
  const auto tag = std::to_string(rd()) + std::to_string(rd());
  // A hidden sibling in the same parent, so renames between the two never cross file systems:
  // /opt/app gives /opt/.app.update- followed by digits.
  return dir.parent_path() / ("." + dir.filename().string() + "." + what + "-" + tag);
}

void sync_dir(const fs::path &dir) {
  // Syncing the folder itself makes its entries durable; any failure is ignored.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

} // namespace

namespace {

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return "";
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

std::string read_marker(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  // At most the first 256 bytes; a missing file gives an empty text.
  std::string text(256, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

} // namespace

std::string signed_version(std::string_view trusted_comment, std::string_view marker,
                           std::string_view platform) {
  std::optional<std::string> from_comment;
  const std::string comment = trimmed(trusted_comment);
  // Without the prefix, or without a valid version after it, the comment gives nothing and the
  // marker alone decides.
  if (comment.rfind("vorlan ", 0) == 0) {
    const auto rest = std::string_view(comment).substr(7);
    const auto blank = rest.find(' ');
    const auto version = rest.substr(0, blank);
    // "vorlan 1.4.0 linux-x86_64" gives version 1.4.0 for linux-x86_64; with no second part the
    // signature binds no platform, and any text after a further blank is compared whole.
    const auto signed_for = blank == std::string_view::npos ? "" : rest.substr(blank + 1);
    if (parse_semver(version)) {
      if (!signed_for.empty() && signed_for != platform)
        throw ShellError("the update package was signed for " + std::string(signed_for) + ", not " +
                         std::string(platform));
      from_comment = std::string(version);
    }
  }
  const std::string in_marker = trimmed(marker);
  const bool marker_names = parse_semver(in_marker).has_value();
  // When both name a version they must agree, and the signed comment wins; the marker only counts
  // when the comment names none.
  if (from_comment && marker_names && *from_comment != in_marker)
    throw ShellError("the update package was signed for version " + *from_comment +
                     " but holds version " + in_marker);
  if (from_comment)
    return *from_comment;
  if (marker_names)
    return in_marker;
  throw ShellError("the update package names no version");
}

void check_offered_version(const std::string &package, const std::string &offered,
                           const std::string &running) {
  // Compared as text, so "1.2.0" and "1.2.0+b1" differ even though they rank the same.
  if (package != offered)
    throw ShellError("the update package is version " + package + ", not " + offered +
                     " as offered");
  const auto ours = parse_semver(running);
  // When the running version is not a semantic version, the newer-than check is skipped; `package`
  // has passed parse_semver in signed_version.
  if (ours && compare(*parse_semver(package), *ours) <= 0)
    throw ShellError("the update package's version " + package +
                     " is not newer than this program's " + running);
}

void install_package(const fs::path &package, const fs::path &install_dir,
                     const std::string &program,
                     const std::function<void(const std::string &marker)> &accept) {
  // Normalising first makes "/opt/app/" and "/opt/app" name the same folder: the first has an
  // empty filename, and its parent path is "/opt/app".
  const fs::path dir = install_dir.lexically_normal().has_filename()
                           ? install_dir.lexically_normal()
                           : install_dir.lexically_normal().parent_path();
  // Only a folder that already holds the marker is replaced.
  if (!fs::is_regular_file(dir / kPackageMarker))
    refuse("the program's folder " + dir.string() + " was not installed from a package");

  // From here on, any refuse removes the staged folder.
  Scratch staged{beside(dir, "update")};
  std::error_code ec;
  if (!fs::create_directory(staged.path, ec))
    refuse(dir.parent_path().string() + ": " + os_error_text(ec));
  // 0755 whatever the umask; a failure is ignored.
  fs::permissions(staged.path, fs::perms(0755), ec);
  unpack(package, staged.path);
  if (!fs::is_regular_file(staged.path / kPackageMarker) ||
      !fs::is_regular_file(staged.path / program))
    refuse("it holds no program " + program);
  // `accept` may throw to veto the update; it runs before anything under `dir` changes.
  if (accept)
    accept(read_marker(staged.path / kPackageMarker));
  // Files were fsynced as they were written; this makes their entries in the staged folder
  // durable.
  sync_dir(staged.path);

  // One atomic exchange where the file system offers it, else two renames.
  if (::renameat2(AT_FDCWD, staged.path.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
    // EINVAL means the file system cannot exchange and ENOSYS that the kernel lacks renameat2;
    // only these fall back to two renames.
    if (errno != EINVAL && errno != ENOSYS)
      refuse(os_error_text({errno, std::system_category()}));
    const fs::path old = beside(dir, "old");
    // Between the two renames, `dir` does not exist.
    fs::rename(dir, old, ec);
    if (ec)
      refuse(os_error_text(ec));
    fs::rename(staged.path, dir, ec);
    if (ec) {
      std::error_code back;
      // An attempt to put the old folder back; its own error is not reported.
      fs::rename(old, dir, back);
      refuse(os_error_text(ec));
    }
    // Points Scratch at the previous program so it is removed, as in the exchange case.
    staged.path = old;
  }
  // Makes the renames in the parent durable.
  sync_dir(dir.parent_path());
  // `staged` now holds the previous program and goes with the scratch folder;
  // the running process keeps its mapped files until it ends.
}

} // namespace shell::services::update
