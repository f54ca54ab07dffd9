/*
 * Runs a SOCKS5 relay on an ephemeral loopback port. Each accepted connection becomes a Session
 * that reads the greeting and the CONNECT request, resolves a name on a small thread pool if
 * needed, drops every address the RelayPolicy refuses, connects, and then copies bytes both ways.
 * All socket work and every handler run on the one thread of Running's io_context; each pending
 * handler holds a shared_ptr, which keeps its session alive. Until the tunnel stands, a timer
 * closes connections that exceed their deadline.
 */
#include "shell/socks_relay.hpp"
#include "shell/app.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace shell {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

// Wire values of SOCKS5: the version byte, the two method codes used, the CONNECT command and the
// three address types.
constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kNoAuthentication = 0x00;
constexpr std::uint8_t kNoAcceptableMethod = 0xff;
constexpr std::uint8_t kConnect = 0x01;
constexpr std::uint8_t kIpv4 = 0x01;
constexpr std::uint8_t kDomain = 0x03;
constexpr std::uint8_t kIpv6 = 0x04;

// The reply codes of RFC 1928, section 6.
enum Reply : std::uint8_t {
  kSucceeded = 0x00,
  kGeneralFailure = 0x01,
  kNotAllowed = 0x02,
  kNetworkUnreachable = 0x03,
  kHostUnreachable = 0x04,
  kConnectionRefused = 0x05,
  kCommandNotSupported = 0x07,
  kAddressTypeNotSupported = 0x08,
};

// Per direction of a tunnel.
constexpr std::size_t kChunk = 16 * 1024;
// At most this many names are looked up at once.
constexpr std::size_t kLookups = 6;
// After a failed accept (out of descriptors, say), before the next.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

IpAddress ip_of(const net::ip::address &a) {
  if (a.is_v4())
    return net::ip::make_address_v6(net::ip::v4_mapped, a.to_v4()).to_bytes();
  return a.to_v6().to_bytes();
}

// A timeout counts as an unreachable host; every other error becomes a general failure.
Reply reply_for(const error_code &ec) {
  if (ec == net::error::connection_refused)
    return kConnectionRefused;
  if (ec == net::error::network_unreachable)
    return kNetworkUnreachable;
  if (ec == net::error::host_unreachable || ec == net::error::timed_out)
    return kHostUnreachable;
  return kGeneralFailure;
}

// A name as the engine sends it: printable ASCII, nothing a resolver would
// cut short or read otherwise.
bool readable_name(std::string_view name) {
  // Rejects control characters, space and DEL, and also every byte of 0x80 or above, whether char
  // is signed (negative, so it fails the first test) or unsigned (it fails the second).
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// One client connection: the handshake, then the tunnel. All of it but a
// name's lookup runs on the relay's one thread; each pending operation holds
// the session alive.
class Session : public std::enable_shared_from_this<Session> {
public:
  // upstream_ and timer_ take the client socket's executor, so their handlers also run on the
  // relay thread. policy and deadlines are references into Running, not copies.
  Session(tcp::socket client, const RelayPolicy &policy, const RelayDeadlines &deadlines,
          net::thread_pool::executor_type lookups)
      : client_(std::move(client)), upstream_(client_.get_executor()),
        timer_(client_.get_executor()), policy_(policy), deadlines_(deadlines),
        lookups_(std::move(lookups)) {}

  void start() {
    // The handshake deadline covers the greeting and the request, until the connect deadline
    // replaces it. The first read is VER and NMETHODS.
    arm(deadlines_.handshake);
    read(0, 2, &Session::on_greeting_head);
  }

private:
  using Step = void (Session::*)();

  // Until the tunnel stands, a deadline closes the connection.
  void arm(std::chrono::milliseconds deadline) {
    // Re-arming cancels the earlier wait, whose handler then gets an error and does nothing. A
    // wait that expires after the tunnel stands is ignored through tunnelled_.
    timer_.expires_after(deadline);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec && !self->tunnelled_)
        self->close();
    });
  }

  void close() {
    // closed_ is set first so that handlers already queued see it and stop. Repeated calls are
    // harmless because every error is ignored.
    closed_ = true;
    error_code ignored;
    client_.close(ignored);
    upstream_.close(ignored);
    timer_.cancel();
  }

  void read(std::size_t at, std::size_t size, Step next) {
    // Reads exactly `size` bytes into in_ at `at` and keeps the earlier bytes, which later steps
    // read again (ATYP in in_[3], the name length in in_[4]).
    net::async_read(client_, net::buffer(in_.data() + at, size),
                    [self = shared_from_this(), next](error_code ec, std::size_t) {
                      if (ec || self->closed_)
                        return self->close();
                      ((*self).*next)();
                    });
  }

  // Writes the first `size` bytes of out_, then takes the next step (none:
  // the connection ends).
  void send(std::size_t size, Step next) {
    net::async_write(client_, net::buffer(out_.data(), size),
                     [self = shared_from_this(), next](error_code ec, std::size_t) {
                       if (ec || self->closed_ || !next)
                         return self->close();
                       ((*self).*next)();
                     });
  }

  void on_greeting_head() {
    const std::size_t methods = in_[1];
    // A wrong version or an empty method list closes the connection with no reply. Up to 255
    // methods fit at in_[2..256].
    if (in_[0] != kVersion || methods == 0)
      return close();
    read(2, methods, &Session::on_methods);
  }

  void on_methods() {
    const auto begin = in_.begin() + 2, end = begin + in_[1];
    // Only "no authentication" is accepted. Without it the client gets 0xff, and the null next
    // step closes the connection after the write.
    const bool offered = std::find(begin, end, kNoAuthentication) != end;
    out_[0] = kVersion;
    out_[1] = offered ? kNoAuthentication : kNoAcceptableMethod;
    send(2, offered ? &Session::read_request : nullptr);
  }

  void read_request() { read(0, 4, &Session::on_request_head); }

  // VER CMD RSV ATYP, then the address and the port.
  void on_request_head() {
    // The request overwrites the greeting from in_[0].
    if (in_[0] != kVersion)
      return close();
    // After the four-byte head: IPv4 reads 4 address and 2 port bytes at offset 4, IPv6 reads 16 +
    // 2, and a domain first reads its length byte into in_[4].
    switch (in_[3]) {
    case kIpv4:
      return read(4, 4 + 2, &Session::on_request);
    case kIpv6:
      return read(4, 16 + 2, &Session::on_request);
    case kDomain:
      return read(4, 1, &Session::on_name_length);
    default:
      return reply(kAddressTypeNotSupported);
    }
  }

  void on_name_length() {
    // A zero-length name is closed without a reply.
    if (in_[4] == 0)
      return close();
    // Name and port land at in_[5..]; the longest case, 5 + 255 + 2, ends exactly at in_'s 262
    // bytes.
    read(5, in_[4] + 2u, &Session::on_request);
  }

  void on_request() {
    std::size_t port_at = 0;
    if (in_[3] == kIpv4) {
      net::ip::address_v4::bytes_type b;
      std::copy_n(in_.begin() + 4, b.size(), b.begin());
      host_ = net::ip::make_address_v4(b).to_string();
      port_at = 4 + b.size();
    } else if (in_[3] == kIpv6) {
      net::ip::address_v6::bytes_type b;
      std::copy_n(in_.begin() + 4, b.size(), b.begin());
      host_ = net::ip::make_address_v6(b).to_string();
      port_at = 4 + b.size();
    } else {
      host_.assign(reinterpret_cast<const char *>(in_.data() + 5), in_[4]);
      if (!readable_name(host_))
        return close();
      port_at = 5 + in_[4];
    }
    // Big-endian: bytes 0x01 0xBB give port 443.
    port_ = static_cast<std::uint16_t>(in_[port_at] << 8 | in_[port_at + 1]);
    // The command is checked only after the whole request has been read, so the 0x07 reply follows
    // a complete request.
    if (in_[1] != kConnect)
      return reply(kCommandNotSupported);
    // The connect deadline now covers both the lookup and the connection attempts.
    arm(deadlines_.connect);
    // An address literal, bracketed or not, needs no resolver.
    auto literal = std::string_view(host_);
    // "[::1]" is parsed as ::1, while host_ keeps its brackets for the policy and the log.
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
      literal = literal.substr(1, literal.size() - 2);
    error_code ec;
    if (const auto address = net::ip::make_address(literal, ec); !ec)
      return connect({tcp::endpoint(address, port_)});
    // The system's resolver blocks, and a name that takes long must not
    // hold the others up.
    net::post(lookups_, [self = shared_from_this()] {
      // Runs on a pool thread. numeric_service keeps the port from being looked up as a service
      // name. The result is posted back to the relay thread, where closed_ tells whether a
      // deadline has ended the session meanwhile.
      error_code ec;
      tcp::resolver resolver(self->lookups_);
      auto results = resolver.resolve(self->host_, std::to_string(self->port_),
                                      tcp::resolver::numeric_service, ec);
      net::post(self->client_.get_executor(), [self, ec, results = std::move(results)] {
        if (self->closed_)
          return;
        if (ec)
          return self->reply(kHostUnreachable);
        self->connect({results.begin(), results.end()});
      });
    });
  }

  // Tries, in the resolver's order, only the addresses the policy lets through.
  void connect(std::vector<tcp::endpoint> endpoints) {
    // The policy is asked once per address, with the host exactly as the client sent it; refused
    // endpoints are removed and the rest keep their order.
    std::erase_if(endpoints, [this](const tcp::endpoint &e) {
      return !policy_(host_, port_, ip_of(e.address()));
    });
    if (endpoints.empty()) {
      // A bare IPv6 literal is bracketed so that the port stays apart: "::1" with port 80 is
      // logged as "[::1]:80".
      const bool bare_v6 = host_.find(':') != std::string::npos && !host_.starts_with('[');
      const auto shown = bare_v6 ? "[" + host_ + "]" : host_;
      std::cerr << ("refused a connection to a local address: " + shown + ":" +
                    std::to_string(port_) + "\n");
      return reply(kNotAllowed);
    }
    // Tries the endpoints in order and stops at the first success; on failure the error of the
    // last attempt picks the reply.
    net::async_connect(upstream_, endpoints,
                       [self = shared_from_this()](error_code ec, const tcp::endpoint &) {
                         if (self->closed_)
                           return;
                         if (ec)
                           return self->reply(reply_for(ec));
                         self->on_connected();
                       });
  }

  // A reply that ends the connection.
  void reply(Reply code) {
    // A 10-byte reply whose bound address and port are all zero; the brace assignment zeroes the
    // rest of out_. The null next step closes the connection after sending.
    out_ = {kVersion, code, 0, kIpv4};
    send(4 + 4 + 2, nullptr);
  }

  void on_connected() {
    // From here no deadline applies to the session.
    tunnelled_ = true;
    timer_.cancel();
    error_code ec;
    // Small writes (WebSocket frames) go on at once, as on a direct connection.
    client_.set_option(tcp::no_delay(true), ec);
    upstream_.set_option(tcp::no_delay(true), ec);
    // The reply carries the upstream socket's local address: 4 + 16 + 2 = 22 bytes for IPv6,
    // filling out_, otherwise 10 bytes. If local_endpoint fails, the address and the port are
    // zeros.
    const auto bound = upstream_.local_endpoint(ec);
    out_ = {kVersion, kSucceeded, 0};
    std::size_t size = 4;
    if (!ec && bound.address().is_v6()) {
      out_[3] = kIpv6;
      const auto b = bound.address().to_v6().to_bytes();
      size = std::copy(b.begin(), b.end(), out_.begin() + 4) - out_.begin();
    } else {
      out_[3] = kIpv4;
      const auto b = ec ? net::ip::address_v4::bytes_type{} : bound.address().to_v4().to_bytes();
      size = std::copy(b.begin(), b.end(), out_.begin() + 4) - out_.begin();
    }
    const auto port = ec ? 0 : bound.port();
    out_[size++] = static_cast<std::uint8_t>(port >> 8);
    out_[size++] = static_cast<std::uint8_t>(port & 0xff);
    send(size, &Session::start_tunnel);
  }

  // Refers to the session's own sockets; each direction has its own buffer and end flag.
  struct Direction {
    tcp::socket &from;
    tcp::socket &to;
    std::array<char, kChunk> buffer{};
    bool ended = false;
  };

  void start_tunnel() {
    // Starts only after the success reply has been fully written, so no tunnel data reaches the
    // client before it.
    pump(outward_);
    pump(inward_);
  }

  // Carries one direction until its end; an end of input is passed on as a
  // half close, and the connection ends with both or with any error.
  void pump(Direction &d) {
    // Each read is written out in full before the next read, so a direction holds at most kChunk
    // bytes. d lives inside the session that self keeps alive.
    d.from.async_read_some(net::buffer(d.buffer),
                           [self = shared_from_this(), &d](error_code ec, std::size_t n) {
                             if (self->closed_)
                               return;
                             // End of input half-closes the other socket. The session closes once
                             // both directions have ended; any other error closes it at once.
                             if (ec == net::error::eof) {
                               d.ended = true;
                               error_code ignored;
                               d.to.shutdown(tcp::socket::shutdown_send, ignored);
                               if (self->outward_.ended && self->inward_.ended)
                                 self->close();
                               return;
                             }
                             if (ec)
                               return self->close();
                             net::async_write(d.to, net::buffer(d.buffer.data(), n),
                                              [self, &d](error_code ec, std::size_t) {
                                                if (ec || self->closed_)
                                                  return self->close();
                                                self->pump(d);
                                              });
                           });
  }

  tcp::socket client_;
  tcp::socket upstream_;
  net::steady_timer timer_;
  const RelayPolicy &policy_;
  const RelayDeadlines &deadlines_;
  net::thread_pool::executor_type lookups_;
  // The longest request: 4 + 1 + 255 + 2 bytes; a greeting is 2 + 255 at most.
  std::array<std::uint8_t, 262> in_{};
  // The longest reply: 4 + 16 + 2 bytes.
  std::array<std::uint8_t, 22> out_{};
  std::string host_;
  std::uint16_t port_ = 0;
  bool tunnelled_ = false;
  bool closed_ = false;
  // Declared after both sockets, so the references bind to members that are already constructed.
  Direction outward_{client_, upstream_};
  Direction inward_{upstream_, client_};
};

} // namespace

// origins is captured by reference and must outlive the relay; app_url is moved into the lambda.
RelayPolicy local_address_policy(const ServerOrigins &origins, std::string app_url) {
  return [&origins, app_url = std::move(app_url)](std::string_view host, std::uint16_t port,
                                                  const IpAddress &address) {
    return origins.allows_connection(host, port, address, app_url);
  };
}

struct SocksRelay::Running {
  RelayPolicy policy;
  RelayDeadlines deadlines;
  // A concurrency hint of one, matching the single thread that runs it.
  net::io_context io{1};
  net::thread_pool lookups{kLookups};
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
  std::uint16_t port = 0;
  std::thread thread;

  // A lookup under way is waited for: the system's resolver cannot be
  // stopped.
  ~Running() {
    // Stops the io thread first and then the pool. A lookup still running blocks join until the
    // resolver returns.
    io.stop();
    if (thread.joinable())
      thread.join();
    lookups.stop();
    lookups.join();
  }

  void accept() {
    // operation_aborted ends the accept loop. Other errors wait kAcceptRetry before the next
    // accept, so running out of descriptors does not spin. Each accepted socket starts a session,
    // and the next accept is queued.
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted)
        return;
      if (ec) {
        retry.expires_after(kAcceptRetry);
        retry.async_wait([this](error_code ec) {
          if (!ec)
            accept();
        });
        return;
      }
      std::make_shared<Session>(std::move(socket), policy, deadlines, lookups.get_executor())
          ->start();
      accept();
    });
  }
};

SocksRelay::SocksRelay(RelayPolicy policy, RelayDeadlines deadlines)
    : running_(std::make_unique<Running>()) {
  running_->policy = std::move(policy);
  running_->deadlines = deadlines;
  auto &acceptor = running_->acceptor;
  // Port 0 lets the system choose a free loopback port, which local_endpoint reports back.
  const tcp::endpoint at(net::ip::address_v4::loopback(), 0);
  error_code ec;
  acceptor.open(at.protocol(), ec);
  if (!ec)
    acceptor.bind(at, ec);
  if (!ec)
    acceptor.listen(net::socket_base::max_listen_connections, ec);
  // A throw here happens before the thread exists, so ~Running finds nothing to join.
  if (ec)
    throw ShellError("the connection relay could not listen: " + ec.message());
  running_->port = acceptor.local_endpoint().port();
  running_->accept();
  // Started last, after the first accept is queued, so run() has work and does not return at once.
  running_->thread = std::thread([&io = running_->io] { io.run(); });
}

SocksRelay::~SocksRelay() = default;

std::uint16_t SocksRelay::port() const { return running_->port; }

} // namespace shell
