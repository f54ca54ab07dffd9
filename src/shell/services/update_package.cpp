// Our Linux update package: a gzip-compressed ustar archive of the install
// folder, folders and regular files only. It is unpacked into a fresh folder
// beside the install folder (same file system) and swapped in with one
// rename, so a cut or broken package never leaves a half-installed program.
#include "shell/services/updater.hpp"
#include "shell/services/services.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <random>

namespace shell::services::update {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string &why) {
  throw ShellError("the update package could not be installed: " + why);
}

// The archive's bytes, inflated as they are read.
class GzipReader {
public:
  explicit GzipReader(const fs::path &file) : in_(file, std::ios::binary), buf_(1 << 16) {
    if (!in_)
      refuse("it could not be read");
    if (inflateInit2(&z_, 15 + 16) != Z_OK)
      refuse("the decompressor could not be set up");
  }
  ~GzipReader() { inflateEnd(&z_); }
  GzipReader(const GzipReader &) = delete;
  GzipReader &operator=(const GzipReader &) = delete;

  // Fills `out` whole; false at a clean end before the first byte.
  bool read(char *out, std::size_t n) {
    z_.next_out = reinterpret_cast<Bytef *>(out);
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0) {
      if (ended_) {
        if (z_.avail_out == n)
          return false;
        refuse("it ends early");
      }
      if (z_.avail_in == 0) {
        in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        if (in_.bad())
          refuse("it could not be read");
        z_.next_in = reinterpret_cast<Bytef *>(buf_.data());
        z_.avail_in = static_cast<uInt>(in_.gcount());
        if (z_.avail_in == 0)
          refuse("it ends early");
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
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
  return std::string(field, strnlen(field, len));
}

// The entry's path inside the folder; a path that could leave it is refused.
fs::path entry_path(const char *header) {
  std::string name = text_field(header, 100);
  const std::string prefix = text_field(header + 345, 155);
  if (!prefix.empty())
    name = prefix + "/" + name;
  fs::path out;
  for (const auto &part : fs::path(name)) {
    const auto s = part.string();
    if (s == "." || s.empty())
      continue;
    if (s == ".." || part.has_root_directory() || s.find('\\') != std::string::npos)
      refuse("it names a path outside its folder: " + name);
    out /= part;
  }
  if (out.empty() && name != "." && name != "./")
    refuse("it has an entry without a name");
  return out;
}

void write_file(GzipReader &in, const fs::path &path, std::uint64_t size, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0755);
  if (fd < 0)
    refuse(path.filename().string() + ": " + os_error_text({errno, std::system_category()}));
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (std::uint64_t left = size; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    if (!in.read(buf.data(), n)) {
      ::close(fd);
      refuse("it ends early");
    }
    for (std::size_t done = 0; ok && done < n;) {
      const auto w = ::write(fd, buf.data() + done, n - done);
      ok = w > 0;
      done += ok ? static_cast<std::size_t>(w) : 0;
    }
    left -= n;
  }
  // On disk before the swap: a crash right after it must not leave empty files.
  ok = ok && ::fsync(fd) == 0;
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
  while (in.read(header, sizeof header)) {
    if (std::all_of(header, header + 512, [](char c) { return c == '\0'; }))
      return; // the end-of-archive blocks
    if (std::memcmp(header + 257, "ustar", 5) != 0)
      refuse("it is not a ustar archive");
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
    if (type == '5') {
      fs::create_directories(into / rel, ec);
    } else if (type == '0' || type == '\0') {
      fs::create_directories((into / rel).parent_path(), ec);
      if (!ec)
        write_file(in, into / rel, size, mode);
    } else {
      refuse("it holds an entry that is neither a folder nor a file: " + rel.string());
    }
    if (ec)
      refuse(rel.string() + ": " + os_error_text(ec));
  }
  refuse("it ends early");
}

// A folder removed when it goes out of scope unless released.
struct Scratch {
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
  return dir.parent_path() / ("." + dir.filename().string() + "." + what + "-" + tag);
}

void sync_dir(const fs::path &dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

} // namespace

void install_package(const fs::path &package, const fs::path &install_dir,
                     const std::string &program) {
  const fs::path dir = install_dir.lexically_normal().has_filename()
                           ? install_dir.lexically_normal()
                           : install_dir.lexically_normal().parent_path();
  if (!fs::is_regular_file(dir / kPackageMarker))
    refuse("the program's folder " + dir.string() + " was not installed from a package");

  Scratch staged{beside(dir, "update")};
  std::error_code ec;
  if (!fs::create_directory(staged.path, ec))
    refuse(dir.parent_path().string() + ": " + os_error_text(ec));
  fs::permissions(staged.path, fs::perms(0755), ec);
  unpack(package, staged.path);
  if (!fs::is_regular_file(staged.path / kPackageMarker) ||
      !fs::is_regular_file(staged.path / program))
    refuse("it holds no program " + program);
  sync_dir(staged.path);

  // One atomic exchange where the file system offers it, else two renames.
  if (::renameat2(AT_FDCWD, staged.path.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS)
      refuse(os_error_text({errno, std::system_category()}));
    const fs::path old = beside(dir, "old");
    fs::rename(dir, old, ec);
    if (ec)
      refuse(os_error_text(ec));
    fs::rename(staged.path, dir, ec);
    if (ec) {
      std::error_code back;
      fs::rename(old, dir, back);
      refuse(os_error_text(ec));
    }
    staged.path = old;
  }
  sync_dir(dir.parent_path());
  // `staged` now holds the previous program and goes with the scratch folder;
  // the running process keeps its mapped files until it ends.
}

} // namespace shell::services::update
