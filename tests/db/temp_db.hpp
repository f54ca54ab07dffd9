// A scratch folder per test, and the sqlite3 tool's view of a file.
#pragma once

#include <filesystem>
#include <string>

namespace db_test {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::filesystem::path path(const std::string &name) const { return dir_ / name; }

private:
  std::filesystem::path dir_;
};

// Runs `sqlite3 <file> <command>` and answers its standard output.
std::string sqlite3_tool(const std::filesystem::path &file, const std::string &command);

} // namespace db_test
