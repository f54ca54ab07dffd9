// The compiled configuration of the shell: everything the host knows before
// any page runs. Nothing here is read from a file or the environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shell {

struct WindowConfig {
  std::string label;
  // A path inside the embedded front end ("splashscreen.html", "#/login") or
  // an absolute address.
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool center = false;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  // When on, files dropped on the window become the shell's file-drop event
  // instead of reaching the page's own drag-and-drop handlers.
  bool file_drop_enabled = true;
};

struct UpdaterConfig {
  bool active = false;
  bool dialog = false;
  std::vector<std::string> endpoints;
  std::string pubkey; // base64 text of the signing public key
  // Certificates to trust for the update address instead of the system's
  // (a test server's); empty in a release build.
  std::string ca_file;
  std::string windows_install_mode;
};

struct Scopes {
  std::vector<std::string> fs_allow;    // "$APPDATA/**", "$APPDATA"
  std::vector<std::string> asset_allow; // "**", "**/*"
  std::vector<std::string> http_allow;  // "https://*/", "http://*/"
  std::string open_pattern;             // addresses the opener may hand to the system
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string authors;
  std::string description;
  std::vector<WindowConfig> windows;
  UpdaterConfig updater;
  Scopes scopes;
  std::string dev_path;           // replaced by the App URL at start-up
  std::string dist_dir;           // replaced by the App URL at start-up
  std::optional<std::string> csp; // none in this program
};

// The program's configuration as compiled in.
Config compiled_config();

} // namespace shell
