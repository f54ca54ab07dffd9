/*
 * Gives each test a scratch directory of its own under the system temp folder and removes it with
 * all its contents when the TempDir is destroyed. sqlite3_tool runs the sqlite3 command-line
 * program on a file through the shell and returns what the program prints. Both throw
 * std::runtime_error when the directory or the program cannot be set up.
 */
#include "temp_db.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace db_test {

TempDir::TempDir() {
  // mkdtemp rewrites the six trailing X characters in place, so the template must be a writable
  // buffer; tmpl.data() gives it one.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorlan-db-XXXXXX").string();
  if (!mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp failed");
  // dir_ is set only after mkdtemp succeeded, and tmpl then holds the real directory name rather
  // than the template.
  dir_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails; a failed
  // removal is silently ignored.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

namespace {
// Wraps s in single quotes so the shell takes it literally, and turns each embedded quote into
// '\'' (close, escaped quote, reopen); for example it's becomes 'it'\''s'.
std::string shell_quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}
} // namespace

std::string sqlite3_tool(const std::filesystem::path &file, const std::string &command) {
  const std::string cmd = "sqlite3 " + shell_quote(file.string()) + " " + shell_quote(command);
  // popen hands the whole string to the shell, and mode "r" captures only the program's standard
  // output; standard error is not read.
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    throw std::runtime_error("cannot run sqlite3");
  std::string out;
  std::array<char, 4096> buf{};
  std::size_t n;
  // fread returns 0 at end of output or on error, and either one ends the loop.
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    out.append(buf.data(), n);
  // A nonzero exit status, or a failure of pclose itself, throws and discards whatever output was
  // collected.
  if (pclose(p) != 0)
    throw std::runtime_error("sqlite3 failed: " + command);
  return out;
}

} // namespace db_test
