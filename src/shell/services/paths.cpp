// shell:path — the folders the pages build their file paths from.
#include "shell/services/desktop.hpp"
#include "shell/services/services.hpp"

#include "shell/text.hpp"
namespace shell::services {

namespace fs = std::filesystem;

Desktop &desktop(App &app) {
  try {
    // A missing Desktop state surfaces as this backend-level message instead of the lookup's own.
    return app.state<Desktop>();
  } catch (const ShellError &) {
    throw ShellError("this backend offers no desktop services");
  }
}

std::string app_data_dir(App &app) {
  // The folder is asked for on the event loop's thread; an empty answer means none is known.
  auto dir = app.on_loop([&app] { return desktop(app).app_data_dir(); });
  if (dir.empty())
    throw ShellError("the application data folder is unknown");
  // "/x/data" becomes "/x/data/"; a folder that already ends in the separator is left as it is.
  if (dir.back() != fs::path::preferred_separator)
    dir += fs::path::preferred_separator;
  return dir;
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
  // An absolute part replaces all that came before it, and lexically_normal folds "." and ".."
  // without touching the disk: ["a", "b", "..", "c"] gives "a/c".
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
