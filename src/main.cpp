// Start-up: pick the port, fix up the configuration, register the plugins in
// their fixed order and hand over to the shell's event loop.
#include "app_runtime_store.hpp"
#include "app_window_manager.hpp"
#include "clipboard/src/lib.hpp"
#include "common/window.hpp"
#include "free_port.hpp"
#include "lib.hpp"
#include "localhost_plugin.hpp"
#include "shell/app.hpp"
#include "shell/qt/qt_backend.hpp"
#include "shell/services/services.hpp"
#include "user_msg_store.hpp"
#include "user_session_store.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace {

constexpr int kStartupFailure = 101;

[[noreturn]] void leave(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Tasks may still wait on the network or a database; nothing needs them
  // now, so the process ends without joining them.
  std::_Exit(code);
}

[[noreturn]] void fail_startup(const std::string &reason) {
  std::cerr << "软件启动失败，请联系客服！: " << reason << std::endl;
  leave(kStartupFailure);
}

// The application's setup hook: runs once every configured window exists.
// A window that cannot be styled fails start-up.
void app_setup(shell::App &app) { common::style_all_windows(app); }

} // namespace

int main() {
  const auto port = vorlan::find_free_port();
  if (!port) {
    std::cerr << "failed to find unused port" << std::endl;
    leave(kStartupFailure);
  }
  const std::string app_url = shell::app_url_for_port(*port);

  try {
    shell::Config config = shell::compiled_config();
    config.dev_path = app_url;
    config.dist_dir = app_url;

    shell::qt::prepare_before_event_loop(fail_startup);
    shell::App app(std::move(config), shell::qt::make_backend);
    app.set_setup_hook(app_setup);
    app.register_plugin(localhost_plugin::init(*port));
    app.register_plugin(vorlan::init());
    app.register_plugin(user_session_store::init());
    app.register_plugin(user_msg_store::init());
    app.register_plugin(app_runtime_store::init());
    app.register_plugin(app_window_manager::init(*port));
    app.register_plugin(clipboard::init());
    shell::services::register_all(app);
    const int code = app.run();
    leave(code);
  } catch (const std::exception &e) {
    fail_startup(e.what());
  }
}
