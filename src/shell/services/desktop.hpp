// What the pages' services need from the desktop toolkit. The backend puts
// one `Desktop` into the App's managed state when it starts; the services
// reach it with `desktop(app)`.
//
// Thread-safety: every member is called on the event-loop thread only (the
// services forward with `App::on_loop`).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shell {
class App;
}

namespace shell::services {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions; // without the dot: "png", "*"
};

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  std::optional<std::string> title;
};

class Desktop {
public:
  virtual ~Desktop() = default;
  // The application's own data folder (may lack the trailing separator).
  virtual std::string app_data_dir() = 0;
  virtual std::string desktop_dir() = 0;
  // Window operations by label; they throw ShellError "window not found: <label>".
  virtual void minimize(const std::string &label) = 0;
  virtual void toggle_maximize(const std::string &label) = 0;
  virtual bool is_maximized(const std::string &label) = 0;
  // Lets the window manager move the window with the pointer (the button is down).
  virtual void start_dragging(const std::string &label) = 0;
  // A modal open dialog over the window; none when the agent cancels.
  virtual std::optional<std::vector<std::string>> open_files(const std::string &label,
                                                             const OpenDialogOptions &options) = 0;
  // Hands an address to the system's default handler; throws when the system refuses.
  virtual void open_url(const std::string &url) = 0;
  // Starts a new instance of the program; the caller then ends this one.
  virtual void relaunch() = 0;
};

// The desktop of a started App; throws ShellError when the backend has none.
Desktop &desktop(App &app);

} // namespace shell::services
