// The pieces of the upload commands: file parts, multipart bodies written
// the way the upload endpoint expects them, and one HTTP client per command.
//
// Thread-safety: an HttpClient is used by one thread at a time; the free
// functions may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan {

constexpr std::uint64_t kPartSize = 1048576;

using HeaderMap = std::map<std::string, std::string>;

// A header name must be an HTTP token; a value may hold no control
// character but tab.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// The filename parameter of a Content-Disposition: quoted when the name
// needs no escaping, else the RFC 5987 extended form (UTF-8, percent-encoded).
std::string filename_parameter(std::string_view file_name);

// A multipart/form-data body (RFC 7578).
class Multipart {
public:
  Multipart();
  const std::string &boundary() const { return boundary_; }
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary_; }
  void text(std::string_view name, std::string_view value);
  void file(std::string_view name, std::string_view file_name, std::string_view bytes);
  // The finished body; the object is spent afterwards.
  std::string finish();
  void reserve(std::size_t bytes) { body_.reserve(bytes); }

private:
  std::string boundary_;
  std::string body_;
};

// A regular file opened for reading (links followed). Anything else is
// refused: a device or a pipe has no end, and opening a pipe would wait for
// a writer. Throws FileError.
class ReadFile {
public:
  explicit ReadFile(const std::string &path);
  ~ReadFile();
  ReadFile(const ReadFile &) = delete;
  ReadFile &operator=(const ReadFile &) = delete;
  int fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The size of a file (links followed). Throws FileError.
std::uint64_t file_size(const std::string &path);
// The bytes of part `number` (kPartSize each), the file opened anew for it;
// fewer at the end, none past it. Throws FileError.
std::string read_part(const std::string &path, std::uint64_t number);
// The whole file. Throws FileError.
std::string read_whole(const std::string &path);

struct HttpAnswer {
  std::string content_type; // of the answer, as sent
  std::string body;
};

class HttpClient {
public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;

  // POSTs `body`. None when the request cannot be sent (invalid header, bad
  // address, connection or TLS failure). With `read_body`, the answer's body
  // is read in full, and a failure while reading it throws
  // FileError("error decoding response body"); without, nothing after the
  // status and headers counts.
  std::optional<HttpAnswer> post(const std::string &url, const std::string &content_type,
                                 const std::string &body, const HeaderMap &headers, bool read_body);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace vorlan
