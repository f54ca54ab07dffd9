#include "app_window_manager.hpp"

#include "common/window.hpp"
#include "shell/text.hpp"

#include <string>

namespace app_window_manager {

using shell::json;

shell::AsyncLocked<std::uint16_t> &host_port() {
  static shell::AsyncLocked<std::uint16_t> HOST_PORT;
  return HOST_PORT;
}

namespace {

shell::Task<void> store_host_port(std::uint16_t port) {
  auto held = co_await host_port().lock();
  *held = port;
}

shell::WindowConfig main_window_config(std::uint16_t port) {
  shell::WindowConfig c;
  c.label = kMainWindowLabel;
  // Port 0 means start-up never stored one: fall back to the embedded page.
  c.url = port != 0 ? shell::app_url_for_port(port) : std::string("index.html");
  c.title = "Vorlan客服";
  c.width = 1200;
  c.height = 760;
  c.transparent = true;
  c.decorations = false;
  // Dropped files stay the page's own drag-and-drop events.
  c.file_drop_enabled = false;
  c.visible = false; // the main page shows itself once it is ready
  c.center = true;
  return c;
}

// Not a coroutine, so the window handle stays out of the task's frame.
void build_main_window(shell::App &app, std::uint16_t port) {
  const shell::Window window = app.create_window(main_window_config(port));
  window.set_size(1200, 760);
  common::apply_window_style(window);
}

shell::Task<json> create_main_win(shell::Invoke inv) {
  // Held until the window is built and styled: a get_host_port meanwhile waits.
  auto port = co_await host_port().lock();
  build_main_window(*inv.app, *port);
  co_return json(nullptr);
}

shell::Task<json> get_host_port(shell::Invoke) {
  std::uint16_t port = 0;
  {
    auto held = co_await host_port().lock();
    port = *held;
  }
  co_return json(port);
}

void close_splash_and_show_login(shell::App &app) {
  if (auto splash = app.get_window("splashscreen"))
    splash->close();
  auto login = app.get_window("login");
  if (!login)
    throw shell::ShellError("window not found: login");
  login->show();
}

shell::Task<json> close_splashscreen(shell::Invoke inv) {
  close_splash_and_show_login(*inv.app);
  co_return json(nullptr);
}

shell::Task<json> close_login_window(shell::Invoke inv) {
  if (auto login = inv.app->get_window("login"))
    login->close();
  co_return json(nullptr);
}

shell::Task<json> show_window(shell::Invoke inv) {
  shell::Window(inv.app, inv.window).show();
  co_return json(nullptr);
}

// 1 when the request reached the event loop, 0 when it could not be handed
// over (the calling window is gone).
int ask_for_attention(shell::App &app, const std::string &label) {
  try {
    shell::Window(&app, label).request_attention(true);
    return 1;
  } catch (const std::exception &) {
    return 0;
  }
}

shell::Task<json> request_attention(shell::Invoke inv) {
  co_return json(ask_for_attention(*inv.app, inv.window));
}

json set_window_attribute(shell::Invoke &inv) {
  const auto label = inv.arg<std::string>("label");
  auto window = inv.app->get_window(label);
  if (!window)
    throw shell::ShellError("window not found: " + shell::shown_value(label));
  common::apply_window_style(*window);
  return json(nullptr);
}

} // namespace

shell::Plugin init(std::uint16_t port) {
  shell::Runtime::get().block_on(store_host_port(port));
  shell::Plugin p;
  p.name = "app_window_manager";
  p.commands["show_window"] = shell::async_command(show_window);
  p.commands["get_host_port"] = shell::async_command(get_host_port);
  p.commands["create_main_win"] = shell::async_command(create_main_win);
  p.commands["request_attention"] = shell::async_command(request_attention);
  p.commands["close_splashscreen"] = shell::async_command(close_splashscreen);
  p.commands["close_login_window"] = shell::async_command(close_login_window);
  p.commands["set_window_attribute"] = shell::sync_command(set_window_attribute);
  return p;
}

} // namespace app_window_manager
