// The update download: the manifest and package transfers and the file a
// package is downloaded into (shell/services/updater.cpp uses them).
#pragma once

#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/services/services.hpp"

#include <filesystem>
#include <string>

namespace shell::services::update {

// The manifest at `url`. Throws ShellError naming what failed.
json fetch_manifest(const UpdaterConfig &config, const std::string &url);

// Downloads the package at `url` into `to`, raising kDownloadProgress to
// `window`; held to kLargestPackage and longest_download(). Throws
// ShellError with the reason.
void download(App &app, const std::string &window, const std::string &url,
              const std::filesystem::path &to);

// The package file of one download. It never has a name where a folder
// lists it: the data lives only through the open descriptor and goes with
// it, however the installation or the program ends, so an exit in the middle
// of a download leaves nothing behind. `path()` reaches the same file again.
class PackageFile {
public:
  PackageFile() : fd_(make()) {}
  std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

private:
  static Fd make();
  Fd fd_;
};

} // namespace shell::services::update
