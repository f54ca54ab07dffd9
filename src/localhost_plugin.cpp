#include "localhost_plugin.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace localhost_plugin {

void set_response_header(HeaderMap &headers, const std::string &name, const std::string &value) {
  headers[name] = value;
}

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A client gets this long for each request's head and body (and an idle
// kept-alive connection this long for its next request), and this long to
// take each answer, so that slow or silent peers never hold the server.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
constexpr auto kWriteDeadline = std::chrono::seconds(10);
// After a refusal the client's further bytes are read and dropped this long.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::uint32_t kHeadLimit = 64 * 1024;
// Bodies are read and dropped: nothing here takes uploads.
constexpr std::uint64_t kBodyLimit = 16 * 1024 * 1024;
constexpr unsigned kThreads = 4;

// A request body that is counted against the limit by the parser and then
// forgotten.
struct DiscardBody {
  struct value_type {};
  class reader {
  public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields> &, value_type &) {}
    void init(const boost::optional<std::uint64_t> &, beast::error_code &ec) { ec = {}; }
    template <class Buffers> std::size_t put(const Buffers &buffers, beast::error_code &ec) {
      ec = {};
      return net::buffer_size(buffers);
    }
    void finish(beast::error_code &ec) { ec = {}; }
  };
};

using Request = http::request<DiscardBody>;
using Response = http::response<http::string_body>;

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

std::string http_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

Response status_only(http::status status, bool keep_alive) {
  Response res{status, 11};
  res.set(http::field::date, http_date());
  res.content_length(0);
  res.set(http::field::connection, keep_alive ? "keep-alive" : "close");
  return res;
}

// Beast refuses every version but 1.0 and 1.1 alike; a request line that
// names another version well-formed is one this server does not speak.
bool names_other_version(std::string_view head) {
  const auto line = head.substr(0, head.find("\r\n"));
  if (line.size() < 9)
    return false;
  const auto v = line.substr(line.size() - 9);
  return v.substr(0, 6) == " HTTP/" && std::isdigit(static_cast<unsigned char>(v[6])) &&
         v[7] == '.' && std::isdigit(static_cast<unsigned char>(v[8]));
}

// What a request that the parser refused is answered with.
http::status refusal(const beast::error_code &ec, std::string_view head) {
  if (ec == http::error::header_limit)
    return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit)
    return http::status::payload_too_large;
  if (ec == http::error::bad_version && names_other_version(head))
    return http::status::http_version_not_supported;
  return http::status::bad_request;
}

bool closed_by_client(const beast::error_code &ec) {
  return ec == net::error::broken_pipe || ec == net::error::connection_aborted ||
         ec == net::error::connection_refused || ec == net::error::connection_reset ||
         ec == net::error::eof || ec == net::error::operation_aborted ||
         ec == net::error::bad_descriptor;
}

// Builds the whole answer of one request.
class Responder {
public:
  Responder(const shell::AssetReader &read, const OnRequest &on_request,
            const std::optional<std::string> &csp)
      : read_(read), on_request_(on_request), csp_(csp) {}

  Response answer(const Request &req) {
    const std::string target(req.target());
    const bool keep_alive = req.keep_alive();
    // Answers are made strictly one after the other.
    std::lock_guard lock(serial_);
    auto asset = shell::lookup_asset(read_, shell::request_path(target), csp_);
    if (!asset)
      return status_only(http::status::internal_server_error, keep_alive);
    HeaderMap headers;
    set_response_header(headers, "Content-Type", asset->mime);
    if (asset->csp)
      set_response_header(headers, "Content-Security-Policy", *asset->csp);
    if (on_request_)
      on_request_(target, headers);
    Response res{http::status::ok, 11};
    res.set(http::field::date, http_date());
    for (const auto &[name, value] : headers) {
      if (!valid_header_name(name) || !valid_header_value(value))
        continue;
      const auto field = http::string_to_field(name);
      if (field == http::field::content_length || field == http::field::connection ||
          field == http::field::transfer_encoding)
        continue;
      res.set(name, value);
    }
    const auto type = headers.find("Content-Type");
    if (immutable_asset(target, type == headers.end() ? asset->mime : type->second))
      res.set(http::field::cache_control, "max-age=31536000, immutable");
    // Files go out as stored: loopback gains nothing from compression.
    res.content_length(asset->bytes.size());
    res.set(http::field::connection, keep_alive ? "keep-alive" : "close");
    if (req.method() != http::verb::head)
      res.body() = std::move(asset->bytes);
    return res;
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
      : stream_(std::move(socket)), responder_(responder) {}

  void start() { next_request(); }

private:
  void next_request() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kRequestDeadline);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    if (ec)
      return on_failed_read(ec);
    // Browsers send no streamed bodies to this server.
    const auto &head = parser_->get();
    if (head.find(http::field::transfer_encoding) != head.end())
      return refuse(http::status::not_implemented);
    if (parser_->is_done())
      return respond();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code e, std::size_t) {
                       if (e)
                         return self->on_failed_read(e);
                       self->respond();
                     });
  }

  // A client that went away or ran out of time is closed; a request that
  // does not parse is refused.
  void on_failed_read(const beast::error_code &ec) {
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return refuse(
          refusal(ec, {static_cast<const char *>(buffer_.cdata().data()), buffer_.cdata().size()}));
    close();
  }

  void respond() {
    response_ = responder_.answer(parser_->get());
    stream_.expires_after(kWriteDeadline);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                          // One piece, so that lines from several threads do not mix.
                          if (!closed_by_client(ec))
                            std::cerr << "unable to setup response: " + ec.message() + '\n';
                          return self->close();
                        }
                        if (self->response_.keep_alive())
                          self->next_request();
                        else
                          self->close();
                      });
  }

  // Sends a last answer, then reads and drops what the client still sends
  // for a moment before closing: closing with unread data would reset the
  // connection and could lose the answer on its way.
  void refuse(http::status status) {
    response_ = status_only(status, false);
    stream_.expires_after(kWriteDeadline);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec)
                          return self->close();
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
                        self->stream_.expires_after(kDrainTime);
                        self->drain();
                      });
  }

  void drain() {
    stream_.async_read_some(net::buffer(sink_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec)
                                self->close();
                              else
                                self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  Responder &responder_;
  std::optional<http::request_parser<DiscardBody>> parser_;
  Response response_;
  char sink_[16384];
};

class Listener {
public:
  Listener(net::io_context &io, tcp::acceptor &acceptor, Responder &responder)
      : io_(io), acceptor_(acceptor), pause_(io), responder_(responder) {}

  void accept_next() {
    acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
      if (!ec) {
        std::make_shared<Connection>(std::move(socket), responder_)->start();
        return accept_next();
      }
      if (ec == net::error::operation_aborted)
        return;
      // Out of descriptors, most likely: wait for some to be freed rather
      // than spin.
      pause_.expires_after(std::chrono::milliseconds(50));
      pause_.async_wait([this](beast::error_code) { accept_next(); });
    });
  }

private:
  net::io_context &io_;
  tcp::acceptor &acceptor_;
  net::steady_timer pause_;
  Responder &responder_;
};

// Binds the first address of "localhost" that can be bound.
bool bind_localhost(tcp::acceptor &acceptor, net::io_context &io, std::uint16_t port,
                    beast::error_code &error) {
  tcp::resolver resolver(io);
  const auto results = resolver.resolve("localhost", std::to_string(port), error);
  if (error)
    return false;
  for (const auto &entry : results) {
    beast::error_code ec;
    acceptor.open(entry.endpoint().protocol(), ec);
    if (!ec)
      acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
      acceptor.bind(entry.endpoint(), ec);
    if (!ec)
      acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (!ec)
      return true;
    error = ec;
    beast::error_code ignored;
    acceptor.close(ignored);
  }
  return false;
}

} // namespace

bool run_server(const shell::AssetReader &read, std::uint16_t port, const OnRequest &on_request,
                const std::optional<std::string> &csp) {
  net::io_context io(kThreads);
  tcp::acceptor acceptor(io);
  beast::error_code error;
  if (!bind_localhost(acceptor, io, port, error)) {
    std::cerr << "Unable to spawn server: " << (error ? error.message() : "bind failed")
              << " (localhost:" << port << ")" << std::endl;
    return false;
  }
  Responder responder(read, on_request, csp);
  Listener listener(io, acceptor, responder);
  listener.accept_next();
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
