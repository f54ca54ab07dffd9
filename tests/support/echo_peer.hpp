// A peer on 127.0.0.1 that counts its connections and echoes each one until
// its end, on a thread of its own: the target of relay tests and benchmarks.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace testing_support {

class EchoPeer {
public:
  EchoPeer() {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoPeer() {
    io_.stop();
    thread_.join();
  }
  EchoPeer(const EchoPeer &) = delete;
  EchoPeer &operator=(const EchoPeer &) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }

private:
  using tcp = boost::asio::ip::tcp;
  using error_code = boost::system::error_code;

  struct Connection {
    tcp::socket socket;
    std::array<char, 64 * 1024> buffer{};
  };

  void accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket s) {
      if (ec)
        return;
      ++connections_;
      s.set_option(tcp::no_delay(true), ec);
      echo(std::make_shared<Connection>(Connection{std::move(s)}));
      accept();
    });
  }

  // An end of input is answered with one: the peer half-closes in turn.
  static void echo(std::shared_ptr<Connection> c) {
    c->socket.async_read_some(boost::asio::buffer(c->buffer), [c](error_code ec, std::size_t n) {
      if (ec) {
        c->socket.shutdown(tcp::socket::shutdown_send, ec);
        return;
      }
      boost::asio::async_write(c->socket, boost::asio::buffer(c->buffer.data(), n),
                               [c](error_code ec, std::size_t) {
                                 if (!ec)
                                   echo(c);
                               });
    });
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  std::atomic<int> connections_{0};
  std::thread thread_;
};

} // namespace testing_support
