// shell:fs — files of the pages, confined to the application data folder.
// Every operation runs on the blocking pool.
#include "shell/services/services.hpp"
#include "shell/text.hpp"

#include <fstream>
#include <iterator>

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

fs::path inside_data(App &app, const std::string &path) { return confine(app_data_dir(app), path); }

void check(const std::error_code &ec) {
  if (ec)
    throw ShellError(os_error_text(ec));
}

std::string read_all(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  if (!in)
    throw ShellError(os_error_text(std::error_code(errno, std::generic_category())));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw ShellError(os_error_text(std::error_code(errno, std::generic_category())));
  return data;
}

void write_all(const fs::path &p, const std::string &data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out)
    throw ShellError(os_error_text(std::error_code(errno, std::generic_category())));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out)
    throw ShellError(os_error_text(std::error_code(errno, std::generic_category())));
}

Task<json> exists_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  co_return co_await blocking([&] {
    std::error_code ec;
    const bool found = fs::exists(inside_data(*inv.app, path), ec);
    check(ec);
    return json(found);
  });
}

Task<json> mkdir_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  const auto recursive = inv.arg<std::optional<bool>>("recursive").value_or(false);
  co_await blocking([&] {
    const auto p = inside_data(*inv.app, path);
    std::error_code ec;
    if (recursive) {
      fs::create_directories(p, ec);
    } else if (!fs::create_directory(p, ec) && !ec) {
      ec = std::make_error_code(std::errc::file_exists);
    }
    check(ec);
  });
  co_return json(nullptr);
}

Task<json> read_text_file_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  co_return co_await blocking([&] {
    auto data = read_all(inside_data(*inv.app, path));
    if (!valid_utf8(data))
      throw ShellError("file is not valid UTF-8 text: " + path);
    return json(std::move(data));
  });
}

Task<json> write_text_file_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  const auto contents = inv.arg<std::string>("contents");
  co_await blocking([&] { write_all(inside_data(*inv.app, path), contents); });
  co_return json(nullptr);
}

Task<json> write_file_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  const auto contents = inv.arg<Bytes>("contents");
  co_await blocking([&] { write_all(inside_data(*inv.app, path), contents.data); });
  co_return json(nullptr);
}

Task<json> copy_file_op(Invoke inv) {
  const auto from = inv.arg<std::string>("from");
  const auto to = inv.arg<std::string>("to");
  co_await blocking([&] {
    const auto root = app_data_dir(*inv.app);
    fs::path source;
    try {
      source = confine(root, from);
    } catch (const ShellError &outside) {
      // A file the agent picked in an open dialog may be read from anywhere.
      std::error_code ec;
      const auto picked = fs::weakly_canonical(fs::path(from), ec);
      if (ec || !fs::path(from).is_absolute() || !picked_files(*inv.app).contains(picked))
        throw;
      source = picked;
    }
    const auto target = confine(root, to);
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    check(ec);
  });
  co_return json(nullptr);
}

Task<json> remove_op(Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  const auto recursive = inv.arg<std::optional<bool>>("recursive").value_or(false);
  co_await blocking([&] {
    const auto root = app_data_dir(*inv.app);
    const auto p = confine(root, path);
    if (p == confine(root, root))
      throw ShellError("the application data folder itself cannot be removed");
    std::error_code ec;
    const auto status = fs::symlink_status(p, ec);
    check(ec);
    if (!fs::exists(status))
      check(std::make_error_code(std::errc::no_such_file_or_directory));
    if (recursive && fs::is_directory(status))
      fs::remove_all(p, ec);
    else
      fs::remove(p, ec);
    check(ec);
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
