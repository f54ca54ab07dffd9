// The shell's own services that the pages call directly, reached as
// "shell:" + service + "|" + operation. One file per service in this folder;
// `register_all` registers every one of them.
//
// The pure rules (which paths, addresses and byte ranges are allowed) are
// declared here too, so that tests can hold them to their tables.
#pragma once

#include "shell/app.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace shell::services {

void register_all(App &app);

Service paths_service();
Service fs_service();
Service http_service();
Service event_service();
Service window_service();
Service process_service();
Service dialog_service();
Service clipboard_service();
Service opener_service();
Service webview_service();
Service updater_service(App &app); // updater.hpp

// Events the shell raises itself. Window events carry the window's label as
// their source; the file-drop payload is the list of dropped paths.
inline constexpr std::string_view kWindowCreated = "shell://created";
inline constexpr std::string_view kWindowDestroyed = "shell://destroyed";
inline constexpr std::string_view kFileDrop = "shell://file-drop";

// Called by the backend (event-loop thread) when a window is gone, however it
// was closed.
void window_destroyed(App &app, const std::string &label);
// Called by the backend (event-loop thread) when files are dropped on a window
// whose shell file-drop handler is on.
void files_dropped(App &app, const std::string &label, const std::vector<std::string> &paths);

// ---- paths and files ------------------------------------------------------

// The application data folder with its trailing separator.
std::string app_data_dir(App &app);

// Files the agent picked in an open dialog of this process: a copy may read
// them although they lie outside the data folder.
class PickedFiles {
public:
  void add(const std::filesystem::path &resolved) {
    std::lock_guard lock(mutex_);
    paths_.insert(resolved.string());
  }
  bool contains(const std::filesystem::path &resolved) const {
    std::lock_guard lock(mutex_);
    return paths_.count(resolved.string()) > 0;
  }

private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};
PickedFiles &picked_files(App &app);

// A descriptor that closes itself.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

// A regular file that a page may read: in the data folder (confined as it is
// opened, never checked first and opened again by name) or picked by the
// agent. What is read from the descriptor is what passed. Throws ShellError.
Fd open_readable(App &app, const std::string &path);

// Bytes as the pages send them: a JSON array of numbers 0 to 255.
struct Bytes {
  std::string data;
};

// "<system message> (os error <n>)".
std::string os_error_text(const std::error_code &ec);

// ---- HTTP -------------------------------------------------------------------

// Whether the address is http or https with a host and matches one of the
// scope patterns ("https://*/": that scheme, any host, any path).
bool http_allowed(const std::vector<std::string> &patterns, std::string_view url);
// ASCII letters in lower case (schemes, hosts, header names).
std::string ascii_lower(std::string s);

// ---- opener -----------------------------------------------------------------

bool open_allowed(const std::string &pattern, const std::string &url);

// ---- asset addresses --------------------------------------------------------

// The local path of an "asset://localhost/<percent-encoded path>" address
// (query and fragment ignored); none when the address is not of that form.
std::optional<std::string> asset_path(std::string_view url);

// The content type of a file by its extension ("application/octet-stream"
// when unknown).
std::string content_type_for(const std::filesystem::path &path);

} // namespace shell::services

namespace core {
template <> struct Reader<shell::services::Bytes> {
  static shell::services::Bytes read(const json &v) {
    if (!v.is_array())
      invalid_type(v, "a sequence");
    shell::services::Bytes out;
    out.data.reserve(v.size());
    for (const auto &b : v)
      out.data.push_back(static_cast<char>(read_int<std::uint8_t>(b)));
    return out;
  }
};
} // namespace core
