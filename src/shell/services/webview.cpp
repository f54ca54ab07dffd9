// shell:webview — what the web view may fetch: the pages hand over the
// signed-in server's addresses, whose origins may then be reached even on
// this machine or its network (every other local address stays refused).
#include "shell/local_guard.hpp"
#include "shell/services/services.hpp"

namespace shell::services {

namespace {

json set_server_origins_op(Invoke &inv) {
  inv.app->state<ServerOrigins>().set(inv.arg<std::vector<std::string>>("addresses"));
  return nullptr;
}

} // namespace

Service webview_service() {
  Service s;
  s.name = "webview";
  s.commands.emplace("set_server_origins", sync_command(set_server_origins_op));
  return s;
}

} // namespace shell::services
