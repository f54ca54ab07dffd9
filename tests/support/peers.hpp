// Peers for HTTP tests and benchmarks on 127.0.0.1: one that never says a
// word, one that trickles, and gzip bodies that inflate a thousandfold.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace testing_support {

// Binds `fd` to a free port of 127.0.0.1 and listens; answers the port.
inline int listen_on_loopback(int fd, int backlog) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  ::listen(fd, backlog);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

// A peer that takes connections (the system does, up to its backlog) and
// never says a word.
struct SilentPeer {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  SilentPeer() : port(listen_on_loopback(fd, 4096)) {}
  ~SilentPeer() { ::close(fd); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};

// `zeros` zero bytes as gzip.
inline std::string gzip_of_zeros(std::size_t zeros) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  const std::string in(1 << 20, '\0');
  std::string out;
  char buf[1 << 16];
  for (std::size_t left = zeros;;) {
    const std::size_t n = std::min(left, in.size());
    left -= n;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef *>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    if (rc == Z_STREAM_END)
      break;
  }
  deflateEnd(&z);
  return out;
}

// A peer that answers a request head with a long body, two bytes a second:
// never silent, never done.
struct TricklingPeer {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  TricklingPeer() : port(listen_on_loopback(fd, 16)) {
    thread = std::thread([this] {
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        return;
      std::string head;
      char ch;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(c, &ch, 1, 0) == 1)
        head += ch;
      const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
      ::send(c, start.data(), start.size(), MSG_NOSIGNAL);
      while (!stop && ::send(c, "x", 1, MSG_NOSIGNAL) == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ::close(c);
    });
  }
  ~TricklingPeer() {
    stop = true;
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};
} // namespace testing_support
