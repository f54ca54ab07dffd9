// shell:process — ending and restarting the program, and its version.
#include "shell/services/desktop.hpp"
#include "shell/services/services.hpp"

namespace shell::services {

namespace {

json exit_op(Invoke &inv) {
  // With no code given, the program ends with 0.
  const auto code = inv.arg<std::optional<std::int32_t>>("code").value_or(0);
  inv.app->backend().exit(code);
  return nullptr;
}

json relaunch_op(Invoke &inv) {
  // The relaunch is arranged first; a backend without desktop services throws here, before the
  // exit, so the program keeps running.
  desktop(*inv.app).relaunch();
  inv.app->backend().exit(0);
  return nullptr;
}

// Both values are read from the configuration.
json version_op(Invoke &inv) { return inv.app->config().version; }
json name_op(Invoke &inv) { return inv.app->config().product_name; }

} // namespace

Service process_service() {
  Service s;
  s.name = "process";
  s.commands.emplace("exit", sync_command(exit_op));
  s.commands.emplace("relaunch", sync_command(relaunch_op));
  s.commands.emplace("version", sync_command(version_op));
  s.commands.emplace("name", sync_command(name_op));
  return s;
}

} // namespace shell::services
