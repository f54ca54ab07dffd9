/*
 * Builds the fixed Config the shell starts from, taking the version, identifier and updater
 * settings from build-time macros. The build fails at compile time when any of those macros is
 * undefined.
 */
#include "shell/config.hpp"

// Build settings (CMake cache variables); defaults are set in CMakeLists.txt.
#ifndef VORLAN_IDENTIFIER
#error "VORLAN_IDENTIFIER must be set by the build"
#endif
#ifndef VORLAN_UPDATER_ENDPOINT
#error "VORLAN_UPDATER_ENDPOINT must be set by the build"
#endif
#ifndef VORLAN_UPDATER_PUBKEY
#error "VORLAN_UPDATER_PUBKEY must be set by the build"
#endif
#ifndef VORLAN_UPDATER_CA_FILE
#error "VORLAN_UPDATER_CA_FILE must be set by the build"
#endif
#ifndef VORLAN_VERSION
#error "VORLAN_VERSION must be set by the build"
#endif

namespace shell {

namespace {
// Every start-up window shares these settings: centred, focused, fixed in size, transparent and
// without decorations. Only the label, address, size, visibility and file-drop setting vary.
WindowConfig startup_window(std::string label, std::string url, double w, double h, bool visible,
                            bool file_drop) {
  WindowConfig c;
  c.label = std::move(label);
  c.url = std::move(url);
  c.title = "Vorlan客服";
  c.width = w;
  c.height = h;
  c.visible = visible;
  c.center = true;
  c.resizable = false;
  c.focus = true;
  c.transparent = true;
  c.decorations = false;
  c.file_drop_enabled = file_drop;
  return c;
}
} // namespace

Config compiled_config() {
  Config c;
  c.product_name = "Vorlan客服";
  c.version = VORLAN_VERSION;
  c.identifier = VORLAN_IDENTIFIER;
  c.authors = "qdvorlan";
  c.description = "Vorlan客服系统";
  // The splash window is shown at once and receives file drops. The login window starts hidden at
  // the "#/login" route inside the front end.
  c.windows.push_back(startup_window("splashscreen", "splashscreen.html", 240, 338, true, true));
  c.windows.push_back(startup_window("login", "#/login", 608, 388, false, false));
  c.updater.active = true;
  c.updater.dialog = false;
  c.updater.endpoints = {VORLAN_UPDATER_ENDPOINT};
  c.updater.pubkey = VORLAN_UPDATER_PUBKEY;
  c.updater.ca_file = VORLAN_UPDATER_CA_FILE;
  c.updater.windows_install_mode = "passive";
  c.scopes.fs_allow = {"$APPDATA/**", "$APPDATA"};
  c.scopes.asset_allow = {"**", "**/*"};
  c.scopes.http_allow = {"https://*/", "http://*/"};
  c.scopes.open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  // Per Config, dev_path and dist_dir are replaced by the App URL at start-up.
  c.dev_path = "http://localhost:1420/";
  c.dist_dir = "../dist";
  return c;
}

} // namespace shell
