#include "lib.hpp"

#include "shell/text.hpp"
#include "upload.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vorlan {

using shell::json;

FileError FileError::from_os(int code) {
  std::string message = std::system_category().message(code);
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
    message.pop_back();
  return FileError(message + " (os error " + std::to_string(code) + ")");
}

FileError FileError::nul_in_path() {
  return FileError("strings passed to the system cannot contain NULs");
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

json to_json(const FragmentReadFiledata &data) {
  json bytes = json::array();
  for (auto b : data.datas)
    bytes.push_back(b);
  json out;
  out["datas"] = std::move(bytes);
  out["readLen"] = data.read_len;
  return out;
}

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
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    info.is_exist = true;
    info.file_size = static_cast<std::uint64_t>(st.st_size);
  }
  return info;
}

FragmentReadFiledata read_fragment(const std::string &path, std::uint64_t offset,
                                   std::uint64_t length) {
  const ReadFile file(path);
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
    throw FileError::from_os(
        offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ? EINVAL : errno);
  // A slice ends at the end of the file as it was when opened: what the file
  // holds is all the answer can have, and a growing file never keeps the
  // command reading.
  const std::uint64_t want = std::min(length, file.size() > offset ? file.size() - offset : 0);
  FragmentReadFiledata out;
  auto &buf = out.datas;
  buf.resize(static_cast<std::size_t>(want));
  std::uint64_t have = 0;
  while (have < want) {
    const auto r = ::read(file.fd(), buf.data() + have, static_cast<std::size_t>(want - have));
    if (r < 0) {
      if (errno == EINTR)
        continue;
      throw FileError::from_os(errno);
    }
    if (r == 0)
      break;
    have += static_cast<std::uint64_t>(r);
  }
  buf.resize(static_cast<std::size_t>(have));
  out.read_len = have;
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
  const auto info = co_await shell::blocking([&] { return file_info(path); });
  co_return to_json(info);
}

shell::Task<json> fragment_read_file(shell::Invoke inv) {
  const auto path = inv.arg<std::string>("path");
  const auto offset = inv.arg<std::uint64_t>("offset");
  const auto length = inv.arg<std::uint64_t>("length");
  const auto data = co_await shell::blocking([&] { return read_fragment(path, offset, length); });
  co_return to_json(data);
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
  const auto total = co_await shell::blocking([&] { return file_size(path); });
  std::uint64_t number = 0;
  std::uint64_t sent = 0;
  for (;;) {
    const PartResult part = co_await shell::blocking(shell::Runtime::get().upload_pool(), [&] {
      return send_part(client, url, path, file_name, headers, total, number, sent);
    });
    if (part.length == 0 || !part.sent)
      co_return nullptr;
    ++number;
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
    if (part.length < kPartSize)
      co_return nullptr;
  }
}

} // namespace

shell::Plugin init() {
  shell::Plugin p;
  p.name = "vorlan";
  p.commands["get_file_info"] = shell::async_command(get_file_info);
  p.commands["fragment_read_file"] = shell::async_command(fragment_read_file);
  p.commands["upload_file"] = shell::async_command(upload_file);
  p.commands["fragment_upload_file"] = shell::async_command(fragment_upload_file);
  return p;
}

} // namespace vorlan
