/*
 * Puts the shared picked-file set and server-origin state under the app's management, then
 * registers each of the eleven services the pages reach as "shell:" plus the service name.
 */
#include "shell/services/services.hpp"
#include "shell/local_guard.hpp"

namespace shell::services {

void register_all(App &app) {
  app.manage(std::make_shared<PickedFiles>());
  app.manage(std::make_shared<ServerOrigins>());
  app.register_service(paths_service());
  app.register_service(fs_service());
  app.register_service(http_service());
  app.register_service(event_service());
  app.register_service(window_service());
  app.register_service(process_service());
  app.register_service(dialog_service());
  app.register_service(clipboard_service());
  app.register_service(opener_service());
  app.register_service(webview_service());
  app.register_service(updater_service(app));
}

} // namespace shell::services
