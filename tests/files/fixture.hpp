// Files for the file-command tests, in a fresh folder per test.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace files_test {

class TempDir {
public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("vorlan-files-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path &path() const { return path_; }

  // A file of `size` bytes with a recognisable pattern (byte i = i*7+3 mod 251).
  std::string file(const std::string &name, std::size_t size) const {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return write(name, bytes);
  }
  std::string write(const std::string &name, const std::string &bytes) const {
    const auto p = path_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

private:
  std::filesystem::path path_;
};

inline std::string pattern(std::size_t from, std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<char>(((from + i) * 7 + 3) % 251);
  return bytes;
}

} // namespace files_test
