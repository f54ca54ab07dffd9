#include "localhost_plugin.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace localhost_plugin {

void set_response_header(HeaderMap &headers, const std::string &name, const std::string &value) {
  headers[name] = value;
}

namespace {

using asio::ip::tcp;

// A client gets this long for each request's head and body (and an idle
// kept-alive connection this long for its next request), so that slow or
// silent peers never hold the server.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
constexpr std::size_t kHeadLimit = 64 * 1024;
// Bodies are read and dropped: nothing here takes uploads.
constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
constexpr unsigned kThreads = 4;

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool valid_header_name(const std::string &name) {
  if (name.empty())
    return false;
  for (unsigned char c : name)
    if (!is_token_char(c))
      return false;
  return true;
}

bool valid_header_value(const std::string &value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return false;
  return true;
}

// The build names the files under assets/ by their content's hash, so a
// window opened later takes them from the web view's cache. A name that
// fell back to index.html is not such a file.
bool immutable_asset(const std::string &target, const std::string &content_type) {
  return shell::request_path(target).rfind("/assets/", 0) == 0 &&
         content_type.rfind("text/html", 0) != 0;
}

std::string lower(std::string s) {
  for (auto &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

struct RequestHead {
  std::string method;
  std::string target;
  bool keep_alive = true;
  std::size_t body_length = 0;
};

// The request line and headers; none when they are not HTTP/1.x. Any method
// that is a token is taken.
std::optional<RequestHead> parse_head(std::string_view head, std::string &error) {
  RequestHead r;
  auto line_end = head.find("\r\n");
  const auto first = head.substr(0, line_end);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) {
    error = "400 Bad Request";
    return std::nullopt;
  }
  r.method = std::string(first.substr(0, sp1));
  r.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  const auto version = first.substr(sp2 + 1);
  for (unsigned char c : r.method)
    if (!is_token_char(c))
      r.method.clear();
  if (r.method.empty() || r.target.empty() || r.target.find(' ') != std::string::npos ||
      version.rfind("HTTP/1.", 0) != 0) {
    error = version.rfind("HTTP/", 0) == 0 && version.rfind("HTTP/1.", 0) != 0
                ? "505 HTTP Version Not Supported"
                : "400 Bad Request";
    return std::nullopt;
  }
  r.keep_alive = version != "HTTP/1.0";
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    const auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    const auto line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos
                                                                            : line_end - start);
    if (line.empty())
      break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      error = "400 Bad Request";
      return std::nullopt;
    }
    const auto name = lower(std::string(line.substr(0, colon)));
    const auto value = trim(line.substr(colon + 1));
    if (name == "content-length") {
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
          value.size() > 12) {
        error = "400 Bad Request";
        return std::nullopt;
      }
      r.body_length = std::stoull(value);
      if (r.body_length > kBodyLimit) {
        error = "413 Payload Too Large";
        return std::nullopt;
      }
    } else if (name == "transfer-encoding") {
      // Browsers send no streamed bodies to this server.
      error = "501 Not Implemented";
      return std::nullopt;
    } else if (name == "connection") {
      const auto v = lower(value);
      if (v.find("close") != std::string::npos)
        r.keep_alive = false;
      else if (v.find("keep-alive") != std::string::npos)
        r.keep_alive = true;
    }
  }
  return r;
}

std::string http_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string status_only(const std::string &status) {
  return "HTTP/1.1 " + status + "\r\nDate: " + http_date() +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

bool closed_by_client(const std::error_code &ec) {
  return ec == asio::error::broken_pipe || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
         ec == asio::error::eof || ec == asio::error::operation_aborted ||
         ec == asio::error::bad_descriptor;
}

// Builds the whole answer of one request.
class Responder {
public:
  Responder(const shell::AssetReader &read, const OnRequest &on_request,
            const std::optional<std::string> &csp)
      : read_(read), on_request_(on_request), csp_(csp) {}

  std::string answer(const RequestHead &req) {
    // Answers are made strictly one after the other.
    std::lock_guard lock(serial_);
    const auto asset = shell::lookup_asset(read_, shell::request_path(req.target), csp_);
    if (!asset)
      return status_only("500 Internal Server Error");
    HeaderMap headers;
    set_response_header(headers, "Content-Type", asset->mime);
    if (asset->csp)
      set_response_header(headers, "Content-Security-Policy", *asset->csp);
    if (on_request_)
      on_request_(req.target, headers);
    std::string out = "HTTP/1.1 200 OK\r\nDate: " + http_date() +
                      "\r\nContent-Length: " + std::to_string(asset->bytes.size()) + "\r\n";
    for (const auto &[name, value] : headers) {
      const auto key = lower(name);
      if (!valid_header_name(name) || !valid_header_value(value) || key == "content-length" ||
          key == "connection" || key == "transfer-encoding")
        continue;
      out += name + ": " + value + "\r\n";
    }
    const auto type = headers.find("Content-Type");
    if (immutable_asset(req.target, type == headers.end() ? asset->mime : type->second))
      out += "Cache-Control: max-age=31536000, immutable\r\n";
    // Files go out as stored: loopback gains nothing from compression.
    out += req.keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (req.method != "HEAD")
      out += asset->bytes;
    return out;
  }

private:
  const shell::AssetReader &read_;
  const OnRequest &on_request_;
  const std::optional<std::string> &csp_;
  std::mutex serial_;
};

// One client connection: requests are read and answered in turn, each
// within its deadline. Every handler runs on the connection's strand.
class Connection : public std::enable_shared_from_this<Connection> {
public:
  Connection(tcp::socket socket, Responder &responder)
      : socket_(std::move(socket)), deadline_(socket_.get_executor()), buffer_(kHeadLimit),
        responder_(responder) {}

  void start() { next_request(); }

private:
  void next_request() {
    deadline_.expires_after(kRequestDeadline);
    deadline_.async_wait([self = shared_from_this()](const std::error_code &ec) {
      if (!ec) {
        std::error_code ignored;
        self->socket_.close(ignored); // the pending read ends with an error
      }
    });
    asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                           [self = shared_from_this()](const std::error_code &ec, std::size_t n) {
                             self->on_head(ec, n);
                           });
  }

  void on_head(const std::error_code &ec, std::size_t length) {
    if (ec) {
      // A head beyond the limit fills the buffer without its end.
      if (ec == asio::error::not_found)
        finish(status_only("431 Request Header Fields Too Large"));
      return;
    }
    const std::string head(asio::buffers_begin(buffer_.data()),
                           asio::buffers_begin(buffer_.data()) + static_cast<long>(length));
    buffer_.consume(length);
    std::string error;
    auto req = parse_head(head, error);
    if (!req) {
      finish(status_only(error));
      return;
    }
    request_ = std::move(*req);
    const std::size_t have = std::min(buffer_.size(), request_.body_length);
    buffer_.consume(have);
    drop_body(request_.body_length - have);
  }

  void drop_body(std::size_t left) {
    if (left == 0) {
      respond();
      return;
    }
    const std::size_t piece = std::min<std::size_t>(left, sizeof sink_);
    asio::async_read(socket_, asio::buffer(sink_, piece),
                     [self = shared_from_this(), left](const std::error_code &ec, std::size_t n) {
                       if (!ec)
                         self->drop_body(left - n);
                     });
  }

  void respond() {
    deadline_.cancel();
    out_ = responder_.answer(request_);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](const std::error_code &ec, std::size_t) {
                        if (ec) {
                          if (!closed_by_client(ec))
                            std::cerr << "unable to setup response: " << ec.message() << '\n';
                          return;
                        }
                        if (self->request_.keep_alive)
                          self->next_request();
                        else
                          self->close();
                      });
  }

  // Sends a last answer, then reads and drops what the client still sends
  // for a moment before closing: closing with unread data would reset the
  // connection and could lose the answer on its way.
  void finish(std::string text) {
    deadline_.cancel();
    out_ = std::move(text);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](const std::error_code &ec, std::size_t) {
                        if (ec)
                          return self->close();
                        std::error_code ignored;
                        self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                        self->deadline_.expires_after(std::chrono::seconds(2));
                        self->deadline_.async_wait([self](const std::error_code &e) {
                          if (!e)
                            self->close();
                        });
                        self->drain();
                      });
  }

  void drain() {
    socket_.async_read_some(asio::buffer(sink_),
                            [self = shared_from_this()](const std::error_code &ec, std::size_t) {
                              if (ec)
                                self->close();
                              else
                                self->drain();
                            });
  }

  void close() {
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer deadline_;
  asio::streambuf buffer_;
  Responder &responder_;
  RequestHead request_;
  std::string out_;
  char sink_[16384];
};

void accept_next(tcp::acceptor &acceptor, Responder &responder) {
  acceptor.async_accept(asio::make_strand(acceptor.get_executor()),
                        [&acceptor, &responder](const std::error_code &ec, tcp::socket socket) {
                          if (!ec)
                            std::make_shared<Connection>(std::move(socket), responder)->start();
                          if (ec != asio::error::operation_aborted)
                            accept_next(acceptor, responder);
                        });
}

// Binds the first address of "localhost" that can be bound.
bool bind_localhost(tcp::acceptor &acceptor, asio::io_context &io, std::uint16_t port,
                    std::error_code &error) {
  tcp::resolver resolver(io);
  const auto results = resolver.resolve("localhost", std::to_string(port), error);
  if (error)
    return false;
  for (const auto &entry : results) {
    std::error_code ec;
    acceptor.open(entry.endpoint().protocol(), ec);
    if (!ec)
      acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
      acceptor.bind(entry.endpoint(), ec);
    if (!ec)
      acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec)
      return true;
    error = ec;
    std::error_code ignored;
    acceptor.close(ignored);
  }
  return false;
}

} // namespace

bool run_server(const shell::AssetReader &read, std::uint16_t port, const OnRequest &on_request,
                const std::optional<std::string> &csp) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  std::error_code error;
  if (!bind_localhost(acceptor, io, port, error)) {
    std::cerr << "Unable to spawn server: " << (error ? error.message() : "bind failed")
              << " (localhost:" << port << ")" << std::endl;
    return false;
  }
  Responder responder(read, on_request, csp);
  accept_next(acceptor, responder);
  // Several threads, so that one slow answer (a large file) never delays
  // the reading of other connections.
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < kThreads; ++i)
    threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto &t : threads)
    t.join();
  return true;
}

shell::Plugin init(std::uint16_t port) {
  shell::Plugin p;
  p.name = "localhost";
  LocalServerConfig config{port, nullptr};
  p.setup = [config](shell::App &app) {
    auto *backend = &app.backend();
    shell::AssetReader read = [backend](const std::string &key) {
      return backend->read_embedded(key);
    };
    try {
      std::thread([read, config, csp = app.config().csp] {
        run_server(read, config.port, config.on_request, csp);
      }).detach();
    } catch (const std::system_error &) {
      throw shell::ShellError("failed to spawn thread");
    }
  };
  return p;
}

} // namespace localhost_plugin
