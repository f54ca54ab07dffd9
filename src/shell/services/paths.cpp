// shell:path — the folders the pages build their file paths from.
#include "shell/services/desktop.hpp"
#include "shell/services/services.hpp"

#include "shell/text.hpp"
namespace shell::services {

namespace fs = std::filesystem;

Desktop &desktop(App &app) {
  try {
    return app.state<Desktop>();
  } catch (const ShellError &) {
    throw ShellError("this backend offers no desktop services");
  }
}

std::string app_data_dir(App &app) {
  auto dir = app.on_loop([&app] { return desktop(app).app_data_dir(); });
  if (dir.empty())
    throw ShellError("the application data folder is unknown");
  if (dir.back() != fs::path::preferred_separator)
    dir += fs::path::preferred_separator;
  return dir;
}

fs::path confine(const fs::path &root, std::string_view path) {
  const std::string text(path);
  if (text.empty())
    throw ShellError("path is empty");
  if (text.find('\0') != std::string::npos)
    throw ShellError("path contains a NUL character");
  const fs::path given(text);
  if (!given.is_absolute())
    throw ShellError("path is not absolute: " + shown_value(text));
  std::error_code ec;
  // Symbolic links are followed as far as the path exists, so a link inside
  // the folder that points out of it is judged by where it points.
  const fs::path resolved = fs::weakly_canonical(given.lexically_normal(), ec);
  if (ec)
    throw ShellError(os_error_text(ec));
  const fs::path base = fs::weakly_canonical(root.lexically_normal(), ec);
  if (ec)
    throw ShellError(os_error_text(ec));
  // Compare whole components: "/data/app2" is not inside "/data/app".
  std::string inside = base.string();
  while (inside.size() > 1 && inside.back() == fs::path::preferred_separator)
    inside.pop_back();
  std::string candidate = resolved.string();
  while (candidate.size() > 1 && candidate.back() == fs::path::preferred_separator)
    candidate.pop_back();
  const bool ok =
      candidate == inside ||
      (candidate.size() > inside.size() && candidate.compare(0, inside.size(), inside) == 0 &&
       (inside.back() == fs::path::preferred_separator ||
        candidate[inside.size()] == fs::path::preferred_separator));
  if (!ok)
    throw ShellError("path is outside the application data folder: " + shown_value(text));
  return resolved;
}

std::string os_error_text(const std::error_code &ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

namespace {

json app_data_dir_op(Invoke &inv) { return app_data_dir(*inv.app); }

json desktop_dir_op(Invoke &inv) {
  return inv.app->on_loop([&inv] { return desktop(*inv.app).desktop_dir(); });
}

json sep_op(Invoke &) { return std::string(1, fs::path::preferred_separator); }

json join_op(Invoke &inv) {
  const auto parts = inv.arg<std::vector<std::string>>("paths");
  fs::path out;
  for (const auto &p : parts)
    out /= p;
  return out.lexically_normal().string();
}

} // namespace

Service paths_service() {
  Service s;
  s.name = "path";
  s.commands.emplace("app_data_dir", sync_command(app_data_dir_op));
  s.commands.emplace("desktop_dir", sync_command(desktop_dir_op));
  s.commands.emplace("sep", sync_command(sep_op));
  s.commands.emplace("join", sync_command(join_op));
  return s;
}

} // namespace shell::services
