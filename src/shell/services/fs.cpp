// shell:fs — files of the pages, confined to the application data folder.
// Every operation runs on the blocking pool.
#include "shell/services/services.hpp"
#include "shell/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace shell::services {

namespace fs = std::filesystem;

PickedFiles &picked_files(App &app) {
  try {
    return app.state<PickedFiles>();
  } catch (const ShellError &) {
    throw ShellError("the picked-files registry is missing");
  }
}

namespace {

void check(const std::error_code &ec) {
  if (ec)
    throw ShellError(os_error_text(ec));
}

// A failed system call; the code lets a caller tell "not there" from the rest.
struct OsError : ShellError {
  explicit OsError(int e)
      : ShellError(os_error_text(std::error_code(e, std::generic_category()))), error(e) {}
  int error;
};

[[noreturn]] void fail(int error) { throw OsError(error); }

[[noreturn]] void refuse_link(const std::string &path) {
  throw ShellError("path is outside the application data folder: " + shown_value(path));
}

// A descriptor that closes itself.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

// A name inside an opened folder.
struct Place {
  Fd folder;
  std::string name; // empty for the data folder itself
};

bool is_link(int folder, const std::string &name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool is_folder(const Place &at) {
  struct stat st {};
  return at.name.empty() ||
         (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(st.st_mode));
}

// Where `path` lies, confined when the file is opened and not only when the
// path is checked: from the data folder down, every folder is opened without
// following a link, so a folder swapped for a link after the check leads
// nowhere. With `make_folders`, missing folders on the way are created.
Place locate(App &app, const std::string &path, bool make_folders) {
  const auto root = app_data_dir(app);
  const auto resolved = confine(root, path);
  std::error_code ec;
  const auto base = fs::weakly_canonical(fs::path(root).lexically_normal(), ec);
  check(ec);
  if (make_folders) {
    fs::create_directories(base, ec);
    check(ec);
  }
  Fd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0)
    fail(errno);
  std::vector<std::string> parts;
  for (const auto &part : resolved.lexically_relative(base))
    if (!part.empty() && part != ".")
      parts.push_back(part.string());
  if (parts.empty())
    return {std::move(folder), {}};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char *name = parts[i].c_str();
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(folder.get(), name, flags);
    if (fd < 0 && errno == ENOENT && make_folders) {
      if (::mkdirat(folder.get(), name, 0755) != 0 && errno != EEXIST)
        fail(errno);
      fd = ::openat(folder.get(), name, flags);
    }
    if (fd < 0) {
      const int error = errno;
      if (error == ELOOP || (error == ENOTDIR && is_link(folder.get(), parts[i])))
        refuse_link(path);
      fail(error);
    }
    folder = Fd(fd);
  }
  return {std::move(folder), parts.back()};
}

// The file must be a regular file with this one name: a second (hard) link
// could be a way to a file outside the folder.
void check_opened(int fd, const std::string &path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    fail(errno);
  if (S_ISDIR(st.st_mode))
    fail(EISDIR);
  if (!S_ISREG(st.st_mode))
    fail(EINVAL);
  if (st.st_nlink > 1)
    throw ShellError("file has more than one link: " + shown_value(path));
}

Fd open_in(const Place &at, const std::string &path, int flags) {
  if (at.name.empty())
    fail(EISDIR);
  // Never through a link, and never waiting on a pipe.
  const int fd =
      ::openat(at.folder.get(), at.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ELOOP)
      refuse_link(path);
    fail(errno);
  }
  Fd file(fd);
  check_opened(file.get(), path);
  return file;
}

Fd open_to_read(App &app, const std::string &path) {
  return open_in(locate(app, path, false), path, O_RDONLY);
}

Fd open_to_write(App &app, const std::string &path) {
  Fd file = open_in(locate(app, path, false), path, O_WRONLY | O_CREAT);
  // Emptied only now that it is known to be ours alone.
  if (::ftruncate(file.get(), 0) != 0)
    fail(errno);
  return file;
}

std::string read_all(const Fd &file) {
  std::string data;
  char buf[65536];
  for (;;) {
    const auto n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      fail(errno);
    }
    if (n == 0)
      return data;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

void write_all(const Fd &file, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::write(file.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      fail(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

Task<json> exists_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  co_return co_await blocking([&] {
    try {
      const auto at = locate(*inv.app, path, false);
      if (at.name.empty())
        return json(true);
      struct stat st {};
      // A link left at the end is dangling or was put there since the check.
      if (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return json(!S_ISLNK(st.st_mode));
      if (errno != ENOENT && errno != ENOTDIR)
        fail(errno);
      return json(false);
    } catch (const OsError &e) {
      if (e.error == ENOENT || e.error == ENOTDIR)
        return json(false);
      throw;
    }
  });
}

Task<json> mkdir_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  const auto recursive = inv.arg<std::optional<bool>>("recursive").value_or(false);
  co_await blocking([&] {
    const auto at = locate(*inv.app, path, recursive);
    if (!at.name.empty() && ::mkdirat(at.folder.get(), at.name.c_str(), 0755) == 0)
      return;
    const int error = at.name.empty() ? EEXIST : errno;
    // An existing folder (not a link to one) is what a recursive call asks for.
    if (error == EEXIST && recursive && is_folder(at))
      return;
    fail(error);
  });
  co_return json(nullptr);
}

Task<json> read_text_file_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  co_return co_await blocking([&] {
    auto data = read_all(open_to_read(*inv.app, path));
    if (!valid_utf8(data))
      throw ShellError("file is not valid UTF-8 text: " + shown_value(path));
    return json(std::move(data));
  });
}

Task<json> write_text_file_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  const auto contents = inv.arg<std::string>("contents");
  co_await blocking([&] { write_all(open_to_write(*inv.app, path), contents); });
  co_return json(nullptr);
}

Task<json> write_file_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  const auto contents = inv.arg<Bytes>("contents");
  co_await blocking([&] { write_all(open_to_write(*inv.app, path), contents.data); });
  co_return json(nullptr);
}

// A copy reads from the data folder, or a file the agent picked in an open
// dialog, wherever that lies.
Fd open_source(App &app, const std::string &from) {
  try {
    return open_to_read(app, from);
  } catch (const ShellError &) {
    std::error_code ec;
    const auto picked = fs::weakly_canonical(fs::path(from), ec);
    if (ec || !fs::path(from).is_absolute() || !picked_files(app).contains(picked))
      throw;
    const int fd = ::open(picked.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      fail(errno);
    Fd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
      fail(errno);
    if (!S_ISREG(st.st_mode))
      fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return file;
  }
}

Task<json> copy_file_op(Invoke inv) {
  const auto from = inv.arg<std::string>("from");
  const auto to = inv.arg<std::string>("to");
  co_await blocking([&] {
    const auto data = read_all(open_source(*inv.app, from));
    write_all(open_to_write(*inv.app, to), data);
  });
  co_return json(nullptr);
}

void remove_entry(int folder, const std::string &name, bool recursive);

// Empties an opened folder, never following a link: a link inside is removed
// itself, so nothing outside the data folder is reached.
void remove_contents(int folder) {
  const int fd = ::dup(folder);
  if (fd < 0)
    fail(errno);
  DIR *dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    fail(errno);
  }
  const std::unique_ptr<DIR, int (*)(DIR *)> closer(dir, ::closedir);
  std::vector<std::string> names;
  while (const dirent *e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  for (const auto &name : names)
    remove_entry(folder, name, true);
}

void remove_entry(int folder, const std::string &name, bool recursive) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    fail(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(folder, name.c_str(), 0) != 0)
      fail(errno);
    return;
  }
  if (recursive) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const Fd inner(::openat(folder, name.c_str(), flags));
    if (inner.get() < 0)
      fail(errno);
    remove_contents(inner.get());
  }
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0)
    fail(errno);
}

Task<json> remove_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  const auto recursive = inv.arg<std::optional<bool>>("recursive").value_or(false);
  co_await blocking([&] {
    const auto at = locate(*inv.app, path, false);
    if (at.name.empty())
      throw ShellError("the application data folder itself cannot be removed");
    remove_entry(at.folder.get(), at.name, recursive);
  });
  co_return json(nullptr);
}

} // namespace

Service fs_service() {
  Service s;
  s.name = "fs";
  s.commands.emplace("exists", async_command(exists_op));
  s.commands.emplace("mkdir", async_command(mkdir_op));
  s.commands.emplace("read_text_file", async_command(read_text_file_op));
  s.commands.emplace("write_text_file", async_command(write_text_file_op));
  s.commands.emplace("write_file", async_command(write_file_op));
  s.commands.emplace("copy_file", async_command(copy_file_op));
  s.commands.emplace("remove", async_command(remove_op));
  return s;
}

} // namespace shell::services
