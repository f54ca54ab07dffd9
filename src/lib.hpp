// The host's own plugin `vorlan`: file information, file slices and
// uploads, whole or in 1 MiB parts with progress events.
#pragma once

#include "shell/app.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan {

// The error of the file commands; what() is the reply text.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
  // The system's message for an errno value + " (os error N)".
  static FileError from_os(int code);
  // A path with a NUL cannot be handed to the system at all.
  static FileError nul_in_path();
  static FileError body_unreadable();
};

struct FileBasisInfo {
  std::string file_name;
  std::uint64_t file_size = 0;
  std::string extend_name;
  bool is_exist = false;
};
shell::json to_json(const FileBasisInfo &info);

struct FragmentReadFiledata {
  std::vector<std::uint8_t> datas;
  std::uint64_t read_len = 0;
};
// {"datas": [numbers], "readLen": n}, written straight from the bytes.
std::string json_text(const FragmentReadFiledata &data);

// The last component of a path, trailing separators and "." components
// ignored, as UTF-8 (bytes that are not become U+FFFD); empty when the path
// has none (it ends in ".." or is only the root).
std::string last_component(std::string_view path);
// The text after the last "." of a last component; empty when it has none.
std::string extension_of(std::string_view file_name);

FileBasisInfo file_info(const std::string &path);
// Reads up to `length` bytes from `offset`. Throws FileError.
FragmentReadFiledata read_fragment(const std::string &path, std::uint64_t offset,
                                   std::uint64_t length);

shell::Plugin init();

} // namespace vorlan
