// shell:dialog — the open-file dialog. Paths the agent picks are remembered
// for this process, so that a copy into the data folder may read them.
#include "shell/services/desktop.hpp"
#include "shell/services/services.hpp"
#include "shell/text.hpp"

namespace shell::services {

namespace fs = std::filesystem;

namespace {

std::vector<FileFilter> read_filters(Invoke &inv) {
  std::vector<FileFilter> out;
  const auto filters = inv.arg<std::optional<json>>("filters");
  if (!filters)
    return out;
  if (!filters->is_array())
    throw ShellError("invalid args `filters` for command `" + inv.command +
                     "`: " + "invalid type: " + describe(*filters) + ", expected a sequence");
  for (const auto &f : *filters) {
    Invoke one{inv.app, inv.window, inv.command, f};
    FileFilter filter;
    filter.name = one.arg<std::string>("name");
    filter.extensions = one.arg<std::vector<std::string>>("extensions");
    out.push_back(std::move(filter));
  }
  return out;
}

Task<json> open_op(Invoke inv) {
  OpenDialogOptions options;
  options.multiple = inv.arg<std::optional<bool>>("multiple").value_or(false);
  options.directory = inv.arg<std::optional<bool>>("directory").value_or(false);
  options.filters = read_filters(inv);
  options.default_path = inv.arg<std::optional<std::string>>("defaultPath");
  options.title = inv.arg<std::optional<std::string>>("title");
  // The dialog runs its own loop on the event-loop thread; a blocking-pool
  // thread waits for it, not a worker.
  auto picked = co_await blocking([&] {
    return inv.app->on_loop([&] { return desktop(*inv.app).open_files(inv.window, options); });
  });
  if (!picked || picked->empty())
    co_return json(nullptr);
  auto &registry = picked_files(*inv.app);
  json list = json::array();
  for (const auto &p : *picked) {
    std::error_code ec;
    const auto resolved = fs::weakly_canonical(fs::path(p), ec);
    if (!ec)
      registry.add(resolved);
    list.push_back(utf8_lossy(p));
  }
  co_return options.multiple ? list : list.front();
}

} // namespace

Service dialog_service() {
  Service s;
  s.name = "dialog";
  s.commands.emplace("open", async_command(open_op));
  return s;
}

} // namespace shell::services
