// A small HTTP/1.1 server on 127.0.0.1 for upload tests and benchmarks: it
// records every request it receives and answers what the test tells it,
// including answers that break off on purpose.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct HttpRequest {
  std::string method, target;
  std::map<std::string, std::string> headers; // names in lower case
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body = "ok";
  // When set, written as is and the connection closed (a broken answer).
  std::string raw;
  // With `raw` (which may be empty): the connection is then held open and
  // nothing more is sent (a peer that stalls).
  bool hold = false;
};

// One multipart part as sent: its Content-Disposition line and its bytes.
struct FormPart {
  std::string disposition;
  std::string body;
};

// Takes the boundary as everything after "boundary=" in the content-type and walks the body
// delimiter by delimiter. Each part's Content-Disposition is kept without its prefix, and any
// other header line is appended in brackets so a test can see it. For example, boundary "b" and
// body "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nhi\r\n--b--" give one part with
// disposition `form-data; name="f"` and body "hi".
inline std::vector<FormPart> parse_multipart(const HttpRequest &r) {
  const auto type = r.headers.count("content-type") ? r.headers.at("content-type") : "";
  const auto at = type.find("boundary=");
  if (at == std::string::npos)
    throw std::runtime_error("no boundary in " + type);
  const std::string delim = "--" + type.substr(at + 9);
  std::vector<FormPart> parts;
  std::size_t pos = r.body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    // Two dashes right after a delimiter mark the closing one, which ends the list.
    if (r.body.compare(pos, 2, "--") == 0)
      break;
    pos += 2; // CRLF
    const auto head_end = r.body.find("\r\n\r\n", pos);
    // The part's bytes run up to the CRLF that comes before the next delimiter.
    const auto next = r.body.find("\r\n" + delim, head_end);
    FormPart p;
    const std::string head = r.body.substr(pos, head_end - pos);
    std::size_t line = 0;
    while (line < head.size()) {
      auto end = head.find("\r\n", line);
      if (end == std::string::npos)
        end = head.size();
      const auto text = head.substr(line, end - line);
      if (text.rfind("Content-Disposition: ", 0) == 0)
        p.disposition = text.substr(21);
      else
        p.disposition += " [extra header: " + text + "]";
      line = end + 2;
    }
    p.body = r.body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(p));
    // Skipping only the CRLF leaves pos on the next delimiter itself, so the loop top steps over
    // it without searching again.
    pos = next + 2;
  }
  return parts;
}

// Binds to port 0 so the system picks a free port, read back with getsockname. An acceptor thread
// starts one serving thread per connection. The index given to the answer is the request's
// position in requests_, counted across all connections under mutex_.
class HttpRecorder {
public:
  using Answer = std::function<HttpReply(std::size_t index, const HttpRequest &)>;

  // `keep_bodies` false keeps only the sizes (for large uploads).
  explicit HttpRecorder(Answer answer = {}, bool keep_bodies = true)
      : answer_(std::move(answer)), keep_bodies_(keep_bodies) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0)
      throw std::runtime_error("test server cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, after port_ is set and the socket listens.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // stopping_ is set before the listener is shut down, so the failing accept4 returns instead of
  // retrying. The acceptor is joined before open connections are shut down, so no new serving
  // thread is added while connections_ is being joined.
  ~HttpRecorder() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_)
        ::shutdown(fd, SHUT_RDWR);
    }
    for (auto &t : connections_)
      t.join();
  }

  int port() const { return port_; }
  std::string url(const std::string &path = "/upload") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Totals declared Content-Length bytes, even when bodies are dropped.
  std::uint64_t body_bytes() const { return body_bytes_; }
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }

private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // Accept errors are retried unless the recorder is stopping.
      if (fd < 0) {
        if (stopping_)
          return;
        continue;
      }
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // MSG_NOSIGNAL turns a gone peer into a false return instead of SIGPIPE.
  static bool write_all(int fd, const std::string &s) {
    std::size_t done = 0;
    while (done < s.size()) {
      const auto n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Serves requests one after another on the same connection. Bytes read past one request stay in
  // buf and start the next one.
  void serve(int fd) {
    std::string buf;
    char chunk[1 << 16];
    auto fill = [&]() {
      const auto n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0)
        return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    };
    for (;;) {
      std::size_t head_end;
      // Reads until the blank line; EOF or an error closes the connection.
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!fill())
          return finish(fd);
      HttpRequest req;
      const std::string head = buf.substr(0, head_end);
      buf.erase(0, head_end + 4);
      std::size_t line_end = head.find("\r\n");
      const std::string first = head.substr(0, line_end);
      // The method runs up to the first space, and the target lies between the first and last
      // spaces: "POST /upload HTTP/1.1" gives "/upload".
      req.method = first.substr(0, first.find(' '));
      req.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
      // Names are lower-cased and leading spaces are cut from values. A repeated header keeps its
      // last value, and a line without a colon becomes a name with an empty value.
      while (line_end != std::string::npos) {
        const auto start = line_end + 2;
        line_end = head.find("\r\n", start);
        const auto line = head.substr(start, line_end == std::string::npos ? std::string::npos
                                                                           : line_end - start);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        auto value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
          value.erase(0, 1);
        req.headers[name] = value;
      }
      // The body length comes only from Content-Length; without it the body is empty.
      std::size_t length =
          req.headers.count("content-length") ? std::stoull(req.headers["content-length"]) : 0;
      while (buf.size() < length)
        if (!fill())
          return finish(fd);
      body_bytes_ += length;
      if (keep_bodies_)
        req.body = buf.substr(0, length);
      buf.erase(0, length);
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        index = requests_.size();
        requests_.push_back(req);
        if (!keep_bodies_)
          requests_.back().body.clear();
      }
      // Called outside the lock, so a slow answer does not block requests() or count().
      const HttpReply reply = answer_ ? answer_(index, req) : HttpReply{};
      // Raw answers end the connection; with hold, reading goes on until the peer closes.
      if (!reply.raw.empty() || reply.hold) {
        write_all(fd, reply.raw);
        while (reply.hold && fill()) {
        }
        return finish(fd);
      }
      // The reason phrase is always "Answer", and Content-Length is always sent so the client can
      // find the body's end.
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                        " Answer\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
      if (!reply.content_type.empty())
        out += "Content-Type: " + reply.content_type + "\r\n";
      out += "\r\n" + reply.body;
      if (!write_all(fd, out))
        return finish(fd);
    }
  }

  // The descriptor leaves open_ under the lock before it is closed, so the destructor never shuts
  // down a descriptor number that has been reused.
  void finish(int fd) {
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
  }

  Answer answer_;
  bool keep_bodies_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> body_bytes_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
  std::vector<HttpRequest> requests_;
};

} // namespace testing_support
