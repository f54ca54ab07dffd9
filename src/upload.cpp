/*
 * Supplies the pieces of an upload: header and filename checks, a multipart/form-data builder,
 * POSIX file readers, and a libcurl POST client. Multipart appends each field under a random
 * boundary until finish hands the body over. read_part and read_whole open a ReadFile and read
 * through read_fully. HttpClient keeps one easy handle and one Impl for all its posts. Each post
 * resets Impl's per-request fields, and libcurl's callbacks fill them with the status and body.
 */
#include "upload.hpp"

#include "lib.hpp"
#include "shell/http_limits.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlan {

namespace {

// The token characters of an HTTP field name.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
    return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Like is_tchar, but without '%', '\'' and '*', which filename_parameter must percent-encode in an
// extended value.
bool is_attr_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
    return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A NUL would silently cut the path short when it is handed to the C calls.
void check_path(const std::string &path) {
  if (path.find('\0') != std::string::npos)
    throw FileError::nul_in_path();
}

// Reads until `want` bytes are in `out` or the file ends.
void read_fully(int fd, std::string &out, std::size_t want) {
  // The string is sized to want first, so read writes into it directly. It is cut back to the
  // bytes actually read. Interrupted reads are retried, and any other error throws.
  std::size_t have = 0;
  out.resize(want);
  while (have < want) {
    const auto r = ::read(fd, out.data() + have, want - have);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      throw FileError::from_os(errno);
    }
    if (r == 0)
      break;
    have += static_cast<std::size_t>(r);
  }
  out.resize(have);
}

// libcurl's global init runs once per process, before the first handle is made.
void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

bool valid_header_name(std::string_view name) {
  if (name.empty())
    return false;
  for (unsigned char c : name)
    if (!is_tchar(c))
      return false;
  return true;
}

// Rejects control bytes other than tab, and DEL, so a value cannot end the header line. Bytes 128
// and above are allowed.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127)
      return false;
  return true;
}

// A name of printable ASCII without '"' or '\' goes in quotes. Any other name uses the extended
// form, with each byte that is not an attr-char percent-encoded. Example: "é.txt" (bytes C3 A9)
// gives filename*=utf-8''%C3%A9.txt; a space in such a name gives %20.
std::string filename_parameter(std::string_view file_name) {
  bool plain = true;
  for (unsigned char c : file_name)
    if (c < 32 || c >= 127 || c == '"' || c == '\\')
      plain = false;
  if (plain)
    return "filename=\"" + std::string(file_name) + "\"";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "filename*=utf-8''";
  for (unsigned char c : file_name) {
    if (is_attr_char(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Multipart::Multipart() {
  std::random_device rd;
  // The 64-bit seed is built from two random_device draws.
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(gen()),
                static_cast<unsigned long long>(gen()));
  // The boundary is the fixed prefix plus 32 hex digits from two 64-bit draws.
  boundary_ = std::string("vorlanformboundary") + buf;
}

void Multipart::text(std::string_view name, std::string_view value) {
  // The name goes between quotes as given, without escaping.
  body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"";
  body_ += name;
  body_ += "\"\r\n\r\n";
  body_ += value;
  body_ += "\r\n";
}

void Multipart::file(std::string_view name, std::string_view file_name, std::string_view bytes) {
  body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"";
  body_ += name;
  body_ += "\"; ";
  body_ += filename_parameter(file_name);
  body_ += "\r\n\r\n";
  body_ += bytes;
  body_ += "\r\n";
}

// The body is moved out, so the builder is empty after finish.
std::string Multipart::finish() {
  body_ += "--" + boundary_ + "--\r\n";
  return std::move(body_);
}

// O_NONBLOCK keeps the open from waiting on something like a FIFO, which fstat then rejects along
// with every other non-regular file. The descriptor is closed before throwing, because a
// constructor that throws never runs the destructor.
ReadFile::ReadFile(const std::string &path) {
  check_path(path);
  do
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0)
    throw FileError::from_os(errno);
  struct stat st {};
  int error = 0;
  if (::fstat(fd_, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode))
    error = EINVAL;
  if (error != 0) {
    ::close(fd_);
    throw FileError::from_os(error);
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

ReadFile::~ReadFile() { ::close(fd_); }

std::uint64_t file_size(const std::string &path) {
  check_path(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw FileError::from_os(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads part number, starting at number * kPartSize. The last part is shorter, and a part past the
// end comes back empty.
std::string read_part(const std::string &path, std::uint64_t number) {
  ReadFile file(path);
  if (::lseek(file.fd(), static_cast<off_t>(number * kPartSize), SEEK_SET) < 0)
    throw FileError::from_os(errno);
  std::string out;
  out.reserve(kPartSize);
  read_fully(file.fd(), out, kPartSize);
  return out;
}

std::string read_whole(const std::string &path) {
  ReadFile file(path);
  std::string out;
  // A chunk one byte larger than the size fstat reported lets a file that has not grown be read in
  // one pass: the short read ends the loop. Size 0 uses 64 KiB chunks. Reading continues until a
  // chunk comes back short.
  const std::size_t chunk = file.size() > 0 ? static_cast<std::size_t>(file.size()) + 1 : 1 << 16;
  std::string piece;
  for (;;) {
    read_fully(file.fd(), piece, chunk);
    out += piece;
    if (piece.size() < chunk)
      return out;
  }
}

struct HttpClient::Impl {
  CURL *curl = nullptr;
  // Per request.
  std::string body;
  bool read_body = true;
  bool headers_done = false;
  long status = 0;

  // Called once per header line. Each status line, including interim ones, sets status. The blank
  // line after a status of 200 or more marks the final headers as complete. Returning 0 there
  // makes libcurl abort, and post treats that as a finished answer without a body.
  static size_t on_header(char *data, size_t size, size_t count, void *self) {
    auto *impl = static_cast<Impl *>(self);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      const auto sp = line.find(' ');
      impl->status =
          sp == std::string_view::npos ? 0 : std::strtol(line.data() + sp + 1, nullptr, 10);
    } else if ((line == "\r\n" || line == "\n") && impl->status >= 200) {
      impl->headers_done = true; // the final answer's headers are in
      // Without the body nothing more counts: stop here rather than wait
      // for a body the server may never send.
      if (!impl->read_body)
        return 0;
    }
    return size * count;
  }
  // Returning fewer bytes than were given makes libcurl fail the transfer. When the body is not
  // wanted, the bytes are accepted and dropped.
  static size_t on_body(char *data, size_t size, size_t count, void *self) {
    auto *impl = static_cast<Impl *>(self);
    if (!impl->read_body)
      return size * count;
    // An answer past the limit ends the transfer: "error decoding response body".
    if (impl->body.size() + size * count > shell::kLargestAnswer)
      return 0;
    impl->body.append(data, size * count);
    return size * count;
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  curl_once();
  impl_->curl = curl_easy_init();
  if (!impl_->curl)
    throw std::runtime_error("could not create the HTTP client");
}

HttpClient::~HttpClient() { curl_easy_cleanup(impl_->curl); }

std::optional<HttpAnswer> HttpClient::post(const std::string &url, const std::string &content_type,
                                           const std::string &body, const HeaderMap &headers,
                                           bool read_body) {
  struct List {
    curl_slist *head = nullptr;
    ~List() { curl_slist_free_all(head); }
    bool add(const std::string &line) {
      auto *next = curl_slist_append(head, line.c_str());
      if (!next)
        return false;
      head = next;
      return true;
    }
  } list;
  // An "Expect:" line with no value stops libcurl from sending its own Expect header.
  if (!list.add("Content-Type: " + content_type) || !list.add("Expect:"))
    return std::nullopt;
  for (const auto &[name, value] : headers) {
    // One bad pair fails the whole request; nothing is sent.
    if (!valid_header_name(name) || !valid_header_value(value))
      return std::nullopt;
    // "Name;" is how the client sends a header with an empty value.
    if (!list.add(value.empty() ? name + ";" : name + ": " + value))
      return std::nullopt;
  }

  CURL *c = impl_->curl;
  // Clears what the previous post on this handle left behind.
  impl_->body.clear();
  impl_->read_body = read_body;
  impl_->headers_done = false;
  impl_->status = 0;
  if (shell::limit_http_handle(c) != CURLE_OK)
    return std::nullopt;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl uses body's bytes in place; body outlives curl_easy_perform because it is the caller's
  // reference.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.head);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, impl_.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, impl_.get());
  const CURLcode rc = curl_easy_perform(c);
  // The list dies with this call: the handle must not keep pointing at it.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  // A failure before the final headers gives nullopt. A failure after them throws when the body
  // was wanted. When the body was not wanted, it is the callback's deliberate stop, and the answer
  // is still returned.
  if (rc != CURLE_OK) {
    if (!impl_->headers_done)
      return std::nullopt;
    if (read_body)
      throw FileError::body_unreadable();
  }
  HttpAnswer answer;
  char *type = nullptr;
  // The content type string belongs to the handle, so it is copied into the answer.
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
    answer.content_type = type;
  answer.body = std::move(impl_->body);
  return answer;
}

} // namespace vorlan
