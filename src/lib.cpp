/*
 * Commands of the vorlan plugin: file information, reading part of a file as a JSON byte array,
 * and uploading a file whole or in parts. Each command reads its arguments from the invocation,
 * does its file and network work inside shell::blocking (uploads on the runtime's upload pool) and
 * returns JSON. The chunked upload emits a progress event after each part it sends. File failures
 * surface as FileError, whose text is the system's message followed by the error code.
 */
#include "lib.hpp"
#include "core/large_buffer.hpp"

#include "shell/text.hpp"
#include "upload.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vorlan {

using shell::json;

FileError FileError::from_os(int code) {
  // Trailing whitespace, such as a newline ending the system's message, is cut before the code is
  // added in parentheses.
  std::string message = std::system_category().message(code);
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
    message.pop_back();
  return FileError(message + " (os error " + std::to_string(code) + ")");
}

FileError FileError::nul_in_path() {
  return FileError("strings passed to WinAPI cannot contain NULs");
}

FileError FileError::body_unreadable() { return FileError("error decoding response body"); }

json to_json(const FileBasisInfo &info) {
  json out;
  out["fileName"] = info.file_name;
  out["fileSize"] = info.file_size;
  out["extendName"] = info.extend_name;
  out["isExist"] = info.is_exist;
  return out;
}

namespace {

// A byte's text in the answer's array: its digits and the comma after them.
struct ByteText {
  char chars[4] = {};
  std::uint8_t size = 0;
};

// Built at compile time: each byte's decimal digits without leading zeros, then a comma. For 7
// that is "7," (size 2), and for 255 it is "255," (size 4).
constexpr std::array<ByteText, 256> byte_texts() {
  std::array<ByteText, 256> table{};
  for (int b = 0; b < 256; ++b) {
    auto &t = table[static_cast<std::size_t>(b)];
    if (b >= 100)
      t.chars[t.size++] = static_cast<char>('0' + b / 100);
    if (b >= 10)
      t.chars[t.size++] = static_cast<char>('0' + b / 10 % 10);
    t.chars[t.size++] = static_cast<char>('0' + b % 10);
    t.chars[t.size++] = ',';
  }
  return table;
}
constexpr auto kByteTexts = byte_texts();

} // namespace

std::string json_text(const FragmentReadFiledata &data) {
  constexpr std::string_view head = R"({"datas":[)";
  const std::string tail = R"(],"readLen":)" + std::to_string(data.read_len) + "}";
  // Four characters at most for each byte, the last comma dropped.
  std::string out;
  core::resize_large(out, head.size() + 4 * data.datas.size() + tail.size());
  char *p = out.data();
  p = std::copy(head.begin(), head.end(), p);
  for (const auto b : data.datas) {
    const auto &t = kByteTexts[b];
    // All four chars are copied whatever the size, and this stays inside the worst-case
    // allocation. p moves only by size, so the next byte writes over the unused chars.
    std::memcpy(p, t.chars, sizeof t.chars);
    p += t.size;
  }
  // Stepping back over the last comma lets the tail's bracket replace it. With no bytes there is
  // no comma to drop, and the text is {"datas":[],"readLen":0}.
  if (!data.datas.empty())
    --p;
  p = std::copy(tail.begin(), tail.end(), p);
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

// Splits on '/' and keeps the last part that is neither empty nor ".", so "a/b/" and "a/b/." both
// give "b". A last part of ".." gives an empty name.
std::string last_component(std::string_view path) {
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto end = path.find('/', pos);
    if (end == std::string_view::npos)
      end = path.size();
    const auto part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".")
      last = part;
    pos = end + 1;
  }
  if (last == "..")
    return {};
  return shell::utf8_lossy(last);
}

// This is the text after the last dot. There is none when the name has no dot or its last dot is
// its first character, so ".bashrc" has none while "a.tar.gz" gives "gz".
std::string extension_of(std::string_view file_name) {
  if (file_name == "..")
    return {};
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return {};
  return std::string(file_name.substr(dot + 1));
}

FileBasisInfo file_info(const std::string &path) {
  FileBasisInfo info;
  info.file_name = last_component(path);
  info.extend_name = extension_of(info.file_name);
  // A path the system cannot take names nothing that exists.
  if (path.find('\0') != std::string::npos)
    return info;
  struct stat st {};
  // A directory, or a path that stat cannot read, leaves is_exist and file_size as they were set
  // on construction.
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    info.is_exist = true;
    info.file_size = static_cast<std::uint64_t>(st.st_size);
  }
  return info;
}

namespace {

constexpr std::size_t kReadStep = 64 * 1024;

// Bytes read into `to` (at most `n`), 0 at the end; an interrupted read is
// repeated. Throws FileError.
std::size_t read_some(int fd, std::uint8_t *to, std::size_t n) {
  for (;;) {
    const auto r = ::read(fd, to, n);
    if (r >= 0)
      return static_cast<std::size_t>(r);
    if (errno != EINTR)
      throw FileError::from_os(errno);
  }
}

} // namespace

FragmentReadFiledata read_fragment(const std::string &path, std::uint64_t offset,
                                   std::uint64_t length) {
  const ReadFile file(path);
  // An offset beyond what off_t holds is reported as EINVAL before lseek is tried; a failing lseek
  // reports its own errno.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
    throw FileError::from_os(
        offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ? EINVAL : errno);
  // What the size leaves after `offset` is reserved at once (never more:
  // `length` may be far beyond memory). A file can hold more than its size
  // says (the system's own files report 0), so reading goes on in steps
  // until `length` or the end.
  const std::uint64_t size = file.size();
  const std::uint64_t expected = std::min(length, size > offset ? size - offset : 0);
  FragmentReadFiledata out;
  auto &buf = out.datas;
  core::resize_large(buf, static_cast<std::size_t>(expected));
  std::size_t have = 0;
  // Reads until the reserved size is filled or the file ends early; in the second case the buffer
  // shrinks to what came.
  while (have < buf.size()) {
    const auto r = read_some(file.fd(), buf.data() + have, buf.size() - have);
    if (r == 0)
      break;
    have += r;
  }
  buf.resize(have);
  // Only a file that filled all of its reported size, and was asked for more, is read further in
  // 64 KiB steps. A file that ended early is not read again.
  if (have == expected && have < length) {
    std::vector<std::uint8_t> step(kReadStep);
    while (buf.size() < length) {
      const auto want = std::min<std::uint64_t>(step.size(), length - buf.size());
      const auto r = read_some(file.fd(), step.data(), static_cast<std::size_t>(want));
      if (r == 0)
        break;
      buf.insert(buf.end(), step.begin(), step.begin() + static_cast<std::ptrdiff_t>(r));
    }
  }
  out.read_len = buf.size();
  return out;
}

namespace {

// What one part of a chunked upload came to.
struct PartResult {
  std::size_t length = 0; // bytes read for it; 0 ends the upload
  bool sent = false;
  std::string content; // the answer's body as text
};

PartResult send_part(HttpClient &client, const std::string &url, const std::string &path,
                     const std::string &file_name, const HeaderMap &headers, std::uint64_t total,
                     std::uint64_t number, std::uint64_t sent_before) {
  PartResult result;
  const std::string bytes = read_part(path, number);
  result.length = bytes.size();
  if (bytes.empty())
    return result;
  Multipart form;
  // Room for the part's bytes plus the form's fields and boundaries; the file name is counted
  // twice because it appears as a field and as the file's name.
  form.reserve(bytes.size() + 1024 + 2 * file_name.size());
  form.text("Filename", file_name);
  form.text("PartNumber", std::to_string(number));
  form.text("Chunks", std::to_string(total / kPartSize));
  form.text("Start", std::to_string(sent_before));
  form.text("End", std::to_string(sent_before + kPartSize));
  form.text("Total", std::to_string(total));
  form.text("Size", std::to_string(kPartSize));
  form.file("file", file_name, bytes);
  const auto type = form.content_type();
  const std::string body = form.finish();
  // A failed post leaves sent false, which ends the upload with null.
  auto answer = client.post(url, type, body, headers, true);
  if (!answer)
    return result;
  result.sent = true;
  result.content = shell::decode_body(answer->body, answer->content_type);
  return result;
}

void upload_whole(const std::string &url, const std::string &path, const HeaderMap &headers) {
  const auto file_name = last_component(path);
  const std::string bytes = read_whole(path);
  Multipart form;
  form.file("file", file_name, bytes);
  const auto type = form.content_type();
  const std::string body = form.finish();
  HttpClient client;
  // Whatever came of sending, the command answers null.
  client.post(url, type, body, headers, false);
}

shell::Task<json> get_file_info(shell::Invoke inv) {
  const auto path = inv.arg<std::string>("filePath");
  // The lambda takes path by reference; path lives in the coroutine frame, so it stays alive
  // across the await.
  const auto info = co_await shell::blocking([&] { return file_info(path); });
  co_return to_json(info);
}

shell::Task<shell::JsonText> fragment_read_file(shell::Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  const auto offset = inv.arg<std::uint64_t>("offset");
  const auto length = inv.arg<std::uint64_t>("length");
  // Only the text leaves the blocking thread; the bytes are gone by then.
  co_return co_await shell::blocking(
      [&] { return shell::JsonText{json_text(read_fragment(path, offset, length))}; });
}

shell::Task<json> upload_file(shell::Invoke inv) {
  const auto url = inv.arg<std::string>("url");
  const auto path = inv.arg<std::string>("path");
  const auto headers = inv.arg<HeaderMap>("headers");
  co_await shell::blocking(shell::Runtime::get().upload_pool(),
                           [&] { upload_whole(url, path, headers); });
  co_return nullptr;
}

shell::Task<json> fragment_upload_file(shell::Invoke inv) {
  const auto id = inv.arg<std::uint32_t>("id");
  const auto url = inv.arg<std::string>("url");
  const auto path = inv.arg<std::string>("filePath");
  const auto headers = inv.arg<HeaderMap>("headers");

  const auto file_name = last_component(path);
  HttpClient client; // one for every part, so they may share a connection
  // The part count and the offsets sent with each part come from this size, which is read once
  // before the first part.
  const auto total = co_await shell::blocking([&] { return file_size(path); });
  std::uint64_t number = 0;
  std::uint64_t sent = 0;
  for (;;) {
    const PartResult part = co_await shell::blocking(shell::Runtime::get().upload_pool(), [&] {
      return send_part(client, url, path, file_name, headers, total, number, sent);
    });
    // An empty part or a failed post ends the command with null, and no progress event is sent for
    // that part.
    if (part.length == 0 || !part.sent)
      co_return nullptr;
    ++number;
    // sent grows by the bytes actually read, so the progress reported is in bytes, not parts.
    sent += part.length;
    json progress;
    progress["id"] = id;
    progress["progress"] = sent;
    progress["total"] = total;
    progress["content"] = part.content;
    try {
      inv.app->emit("fragment_upload_file://progress", progress, inv.window);
    } catch (...) {
      // A page that cannot be told does not stop the upload.
    }
    // A part shorter than kPartSize is the file's last, so the loop stops without reading another.
    if (part.length < kPartSize)
      co_return nullptr;
  }
}

} // namespace

// Registers the four commands under their names. fragment_read_file uses async_written_command
// because its task yields shell::JsonText rather than json.
shell::Plugin init() {
  shell::Plugin p;
  p.name = "vorlan";
  p.commands["get_file_info"] = shell::async_command(get_file_info);
  p.commands["fragment_read_file"] = shell::async_written_command(fragment_read_file);
  p.commands["upload_file"] = shell::async_command(upload_file);
  p.commands["fragment_upload_file"] = shell::async_command(fragment_upload_file);
  return p;
}

} // namespace vorlan
