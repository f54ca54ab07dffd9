// shell:fs — files of the pages, confined to the application data folder.
// Every operation runs on the blocking pool.
#include "shell/services/services.hpp"
#include "shell/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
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

// A way that leads out of the data folder through a link. Not the same as
// a path that names a place outside: `exists` answers false for this one.
struct LeadsOutside : ShellError {
  using ShellError::ShellError;
};

std::string outside_text(const std::string &path) {
  return "path is outside the application data folder: " + shown_value(path);
}

[[noreturn]] void refuse_link(const std::string &path) { throw LeadsOutside(outside_text(path)); }

// A name inside an opened folder.
struct Place {
  Fd folder;
  std::string name; // empty for the data folder itself
};

bool is_folder(const Place &at) {
  struct stat st {};
  return at.name.empty() ||
         (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(st.st_mode));
}

// The components of `path` below the data folder (`root` as given, or
// `base`, its real path); none when it lies outside.
std::optional<std::vector<std::string>> below(const fs::path &root, const fs::path &base,
                                              const fs::path &path) {
  const auto normal = path.lexically_normal();
  for (const auto &top : {base, root.lexically_normal()}) {
    const auto rel = normal.lexically_relative(top);
    if (rel.empty() || *rel.begin() == "..")
      continue;
    std::vector<std::string> parts;
    for (const auto &part : rel)
      if (!part.empty() && part != ".")
        parts.push_back(part.string());
    return parts;
  }
  return std::nullopt;
}

// Where `path` lies, found and confined by the same walk that opens it: from
// the data folder down, every folder is opened without following a link, so
// no name is ever checked first and opened again later. A link on the way
// (and at the end, with `follow_last`) is read and its target judged by the
// same rule, from the data folder again. With `make_folders`, missing
// folders on the way are created.
Place locate(App &app, const std::string &path, bool make_folders, bool follow_last = true) {
  if (path.empty())
    throw ShellError("path is empty");
  if (path.find('\0') != std::string::npos)
    throw ShellError("path contains a NUL character");
  if (!fs::path(path).is_absolute())
    throw ShellError("path is not absolute: " + shown_value(path));
  const fs::path root = app_data_dir(app);
  std::error_code ec;
  const auto base = fs::weakly_canonical(root.lexically_normal(), ec);
  check(ec);
  if (make_folders) {
    fs::create_directories(base, ec);
    check(ec);
  }
  const Fd top(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0)
    fail(errno);
  auto parts = below(root, base, path);
  if (!parts)
    throw ShellError(outside_text(path));
  constexpr int kMostLinks = 40; // as the system allows on one path
  for (int links = 0;; ++links) {
    if (links > kMostLinks)
      fail(ELOOP);
    Fd folder(::dup(top.get()));
    if (folder.get() < 0)
      fail(errno);
    fs::path where = base;           // the real path of `folder`
    std::optional<std::string> link; // where the link met on the way points
    std::size_t i = 0;
    for (; i < parts->size() && !link; ++i) {
      const std::string &name = (*parts)[i];
      const bool last = i + 1 == parts->size();
      if (last && !follow_last)
        return {std::move(folder), name};
      // The entry itself, whatever it is at this instant: a folder is walked
      // into, a link is read, through the same descriptor.
      constexpr int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
      int fd = ::openat(folder.get(), name.c_str(), flags);
      if (fd < 0 && errno == ENOENT && make_folders && !last) {
        if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
          fail(errno);
        fd = ::openat(folder.get(), name.c_str(), flags);
      }
      if (fd < 0 && errno == ENOENT && last)
        return {std::move(folder), name}; // to be made, or not there
      if (fd < 0)
        fail(errno);
      Fd entry(fd);
      struct stat st {};
      if (::fstat(entry.get(), &st) != 0)
        fail(errno);
      if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const auto n = ::readlinkat(entry.get(), "", target, sizeof target);
        if (n < 0)
          fail(errno);
        link.emplace(target, static_cast<std::size_t>(n));
      } else if (last) {
        return {std::move(folder), name};
      } else if (!S_ISDIR(st.st_mode)) {
        fail(ENOTDIR);
      } else {
        folder = std::move(entry);
        where /= name;
      }
    }
    if (!link)
      return {std::move(folder), {}}; // the data folder itself
    // The way goes on from where the link points (`i` is past it).
    fs::path next = where / *link;
    for (; i < parts->size(); ++i)
      next /= (*parts)[i];
    parts = below(root, base, next);
    if (!parts)
      refuse_link(path);
  }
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

// Writes the file whole under a name of its own beside it, then puts it in
// place in one step: a reader sees the old contents or the new, never a part
// (the settings are read back at every page's boot), and two writes side by
// side never mix. What stands at the name is checked as an open for writing
// would check it.
void replace_file(App &app, const std::string &path, std::string_view data) {
  const auto at = locate(app, path, false);
  try {
    open_in(at, path, O_WRONLY);
  } catch (const OsError &e) {
    if (e.error != ENOENT)
      throw;
  }
  static std::atomic<unsigned> serial{0};
  // Short, whatever the name's length; unique among this folder's writers.
  const auto part = ".writing-" + std::to_string(::getpid()) + "-" +
                    std::to_string(serial.fetch_add(1)) + ".part";
  const int fd = ::openat(at.folder.get(), part.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    fail(errno);
  try {
    write_all(Fd(fd), data);
    if (::renameat(at.folder.get(), part.c_str(), at.folder.get(), at.name.c_str()) != 0)
      fail(errno);
  } catch (...) {
    ::unlinkat(at.folder.get(), part.c_str(), 0);
    throw;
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
      // A link left at the end was put there since the walk.
      if (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return json(!S_ISLNK(st.st_mode));
      if (errno != ENOENT && errno != ENOTDIR)
        fail(errno);
      return json(false);
    } catch (const OsError &e) {
      if (e.error == ENOENT || e.error == ENOTDIR)
        return json(false);
      throw;
    } catch (const LeadsOutside &) {
      return json(false); // nothing of the data folder's is there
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
  co_await blocking([&] { replace_file(*inv.app, path, contents); });
  co_return json(nullptr);
}

Task<json> write_file_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  const auto contents = inv.arg<Bytes>("contents");
  co_await blocking([&] { replace_file(*inv.app, path, contents.data); });
  co_return json(nullptr);
}

// A picked file by its real path, every folder on the way opened without
// following a link: the file is the one that was picked, not one a link put
// in its place since.
Fd open_real_path(const fs::path &real) {
  Fd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0)
    fail(errno);
  std::vector<std::string> parts;
  for (const auto &part : real.relative_path())
    parts.push_back(part.string());
  if (parts.empty())
    fail(EISDIR);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int fd =
        ::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      fail(errno);
    folder = Fd(fd);
  }
  const int fd =
      ::openat(folder.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

} // namespace

Fd open_readable(App &app, const std::string &path) {
  try {
    return open_to_read(app, path);
  } catch (const ShellError &) {
    std::error_code ec;
    const auto picked = fs::weakly_canonical(fs::path(path), ec);
    if (ec || !fs::path(path).is_absolute() || !picked_files(app).contains(picked))
      throw;
    return open_real_path(picked);
  }
}

namespace {

Task<json> copy_file_op(Invoke inv) {
  const auto from = inv.arg<std::string>("from");
  const auto to = inv.arg<std::string>("to");
  co_await blocking([&] {
    const auto data = read_all(open_readable(*inv.app, from));
    replace_file(*inv.app, to, data);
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
    // A link at the end is removed itself, not what it points to.
    const auto at = locate(*inv.app, path, false, false);
    if (at.name.empty())
      throw ShellError("the application data folder itself cannot be removed");
    remove_entry(at.folder.get(), at.name, recursive);
  });
  co_return json(nullptr);
}

// Sets an entry aside under another name in the data folder (a damaged
// database, say): the entry itself moves, a link as a link, and never over
// an entry that is there already.
Task<json> rename_op(Invoke inv) {
  const auto from = inv.arg<std::string>("from");
  const auto to = inv.arg<std::string>("to");
  co_await blocking([&] {
    const auto a = locate(*inv.app, from, false, false);
    const auto b = locate(*inv.app, to, false, false);
    if (a.name.empty() || b.name.empty())
      throw ShellError("the application data folder itself cannot be renamed");
    if (::renameat2(a.folder.get(), a.name.c_str(), b.folder.get(), b.name.c_str(),
                    RENAME_NOREPLACE) != 0)
      fail(errno);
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
  s.commands.emplace("rename", async_command(rename_op));
  return s;
}

} // namespace shell::services
