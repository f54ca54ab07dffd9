// shell:window — windows the pages open and their own window's frame
// actions. A window's "created" and "destroyed" events reach every page, with
// the window's label as their source.
#include "shell/services/desktop.hpp"
#include "shell/services/services.hpp"

#include "shell/text.hpp"
#include <cctype>

namespace shell::services {

namespace {

std::string read_label(Invoke &inv) {
  auto label = inv.arg<std::string>("label");
  const bool ok = !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '/' ||
           c == ':';
  });
  if (!ok)
    throw ShellError("invalid window label `" + label +
                     "`: only letters, digits and - / : _ are allowed");
  return label;
}

// Pages of other origins could not reach the host anyway; refusing them here
// keeps a page from opening a window that only looks like the app.
std::string page_address(Invoke &inv, const std::string &url) {
  if (url.find("://") == std::string::npos) {
    if (url.find(':') != std::string::npos && url.find(':') < url.find_first_of("/?#"))
      throw ShellError("window address not allowed: " + shown_value(url));
    return url;
  }
  if (origin_of(url) != origin_of(inv.app->app_url()))
    throw ShellError("window address not allowed: " + shown_value(url) +
                     " (only pages of the app)");
  return url;
}

template <class T> T opt(Invoke &inv, std::string_view key, T fallback) {
  return inv.arg<std::optional<T>>(key).value_or(fallback);
}

json create_op(Invoke &inv) {
  WindowConfig c;
  c.label = read_label(inv);
  c.url = page_address(inv, opt<std::string>(inv, "url", "index.html"));
  c.title = opt<std::string>(inv, "title", inv.app->config().product_name);
  c.width = opt<double>(inv, "width", 800);
  c.height = opt<double>(inv, "height", 600);
  if (c.width <= 0 || c.height <= 0)
    throw ShellError("window size must be positive");
  c.x = inv.arg<std::optional<double>>("x");
  c.y = inv.arg<std::optional<double>>("y");
  c.center = opt<bool>(inv, "center", false);
  c.focus = opt<bool>(inv, "focus", true);
  c.visible = opt<bool>(inv, "visible", true);
  c.decorations = opt<bool>(inv, "decorations", true);
  c.transparent = opt<bool>(inv, "transparent", false);
  c.resizable = opt<bool>(inv, "resizable", true);
  c.fullscreen = opt<bool>(inv, "fullscreen", false);
  c.maximized = opt<bool>(inv, "maximized", false);
  c.always_on_top = opt<bool>(inv, "alwaysOnTop", false);
  c.skip_taskbar = opt<bool>(inv, "skipTaskbar", false);
  c.file_drop_enabled = opt<bool>(inv, "fileDropEnabled", true);
  inv.app->create_window(c);
  inv.app->emit(std::string(kWindowCreated), json(nullptr), c.label);
  return c.label;
}

json get_op(Invoke &inv) {
  const auto label = inv.arg<std::string>("label");
  return inv.app->get_window(label) ? json(label) : json(nullptr);
}

json labels_op(Invoke &inv) {
  json out = json::array();
  for (const auto &w : inv.app->windows())
    out.push_back(w.label());
  return out;
}

// Show, focus and hide act on any window by label (default: the caller's);
// the other frame actions only on the caller's own window.
std::string target(Invoke &inv) {
  return inv.arg<std::optional<std::string>>("label").value_or(inv.window);
}

json show_op(Invoke &inv) {
  Window(inv.app, target(inv)).show();
  return nullptr;
}
json hide_op(Invoke &inv) {
  Window(inv.app, target(inv)).hide();
  return nullptr;
}
json focus_op(Invoke &inv) {
  Window(inv.app, target(inv)).focus();
  return nullptr;
}
json is_visible_op(Invoke &inv) { return Window(inv.app, target(inv)).is_visible(); }
json close_op(Invoke &inv) {
  Window(inv.app, inv.window).close();
  return nullptr;
}
json minimize_op(Invoke &inv) {
  desktop(*inv.app).minimize(inv.window);
  return nullptr;
}
json toggle_maximize_op(Invoke &inv) {
  desktop(*inv.app).toggle_maximize(inv.window);
  return nullptr;
}
json is_maximized_op(Invoke &inv) { return desktop(*inv.app).is_maximized(inv.window); }
json start_dragging_op(Invoke &inv) {
  desktop(*inv.app).start_dragging(inv.window);
  return nullptr;
}

} // namespace

void window_destroyed(App &app, const std::string &label) {
  app.emit(std::string(kWindowDestroyed), json(nullptr), label);
}

Service window_service() {
  Service s;
  s.name = "window";
  // Synchronous: every one of them is a window operation of the event loop.
  s.commands.emplace("create", sync_command(create_op));
  s.commands.emplace("get", sync_command(get_op));
  s.commands.emplace("labels", sync_command(labels_op));
  s.commands.emplace("show", sync_command(show_op));
  s.commands.emplace("hide", sync_command(hide_op));
  s.commands.emplace("focus", sync_command(focus_op));
  s.commands.emplace("is_visible", sync_command(is_visible_op));
  s.commands.emplace("close", sync_command(close_op));
  s.commands.emplace("minimize", sync_command(minimize_op));
  s.commands.emplace("toggle_maximize", sync_command(toggle_maximize_op));
  s.commands.emplace("is_maximized", sync_command(is_maximized_op));
  s.commands.emplace("start_dragging", sync_command(start_dragging_op));
  return s;
}

} // namespace shell::services
