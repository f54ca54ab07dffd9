// shell:event — events raised by a page. They reach every window (or the
// one named), with the raising window as their source; the pages' bridge
// hands them to its listeners.
#include "shell/services/services.hpp"
#include "shell/text.hpp"

namespace shell::services {

namespace {

std::string event_name(Invoke &inv) {
  auto name = inv.arg<std::string>("event");
  if (name.empty())
    throw ShellError("event name is empty");
  return name;
}

json emit_op(Invoke &inv) {
  const auto name = event_name(inv);
  inv.app->emit(name, inv.arg<std::optional<json>>("payload").value_or(json(nullptr)), inv.window);
  return nullptr;
}

json emit_to_op(Invoke &inv) {
  const auto target = inv.arg<std::string>("target");
  const auto name = event_name(inv);
  inv.app->emit_to(target, name, inv.arg<std::optional<json>>("payload").value_or(json(nullptr)),
                   inv.window);
  return nullptr;
}

} // namespace

void files_dropped(App &app, const std::string &label, const std::vector<std::string> &paths) {
  json list = json::array();
  for (const auto &p : paths)
    list.push_back(utf8_lossy(p));
  app.emit_to(label, std::string(kFileDrop), list, label);
}

Service event_service() {
  Service s;
  s.name = "event";
  s.commands.emplace("emit", sync_command(emit_op));
  s.commands.emplace("emit_to", sync_command(emit_to_op));
  return s;
}

} // namespace shell::services
