// What the connection relay costs the web engine's connections: a new
// connection with one small exchange, and a large transfer, through the relay
// (by address and by a name it looks up) beside the same connection made
// directly to the same echo server, in the same run, runs interleaved.
// Prints figures; never fails on a time.
//
//   socks_relay_bench [runs]
#include "shell/socks_relay.hpp"
#include "support/echo_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnections = 500;
constexpr std::size_t kTransfer = 32 * 1024 * 1024;

using testing_support::EchoPeer;

bool send_all(int fd, const void *data, std::size_t size) {
  auto p = static_cast<const char *>(data);
  while (size > 0) {
    const auto n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

bool recv_all(int fd, void *data, std::size_t size) {
  auto p = static_cast<char *>(data);
  while (size > 0) {
    const auto n = ::recv(fd, p, size, 0);
    if (n <= 0)
      return false;
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

// How a connection is made: directly, or through the relay naming the target.
struct Road {
  const char *name;
  std::uint16_t relay = 0; // 0: direct
  std::string host;
};

// A connected socket to the echo server, or -1.
int open(const Road &road, std::uint16_t target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(road.relay ? road.relay : target);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
  if (ok && road.relay) {
    std::vector<std::uint8_t> hello = {5, 1, 0, 5, 1, 0, 3, std::uint8_t(road.host.size())};
    hello.insert(hello.end(), road.host.begin(), road.host.end());
    hello.push_back(std::uint8_t(target >> 8));
    hello.push_back(std::uint8_t(target));
    std::array<std::uint8_t, 12> reply{};
    ok = send_all(fd, hello.data(), hello.size()) && recv_all(fd, reply.data(), reply.size()) &&
         reply[3] == 0;
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Microseconds of each new connection and one byte there and back.
std::vector<double> connections(const Road &road, std::uint16_t target) {
  std::vector<double> us;
  for (int i = 0; i < kConnections; ++i) {
    const auto start = Clock::now();
    const int fd = open(road, target);
    char b = 'x';
    if (fd < 0 || !send_all(fd, &b, 1) || !recv_all(fd, &b, 1))
      std::fprintf(stderr, "%s: a connection failed\n", road.name);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    ::close(fd);
  }
  return us;
}

// MiB/s of a transfer there and back on one connection.
double transfer(const Road &road, std::uint16_t target) {
  const int fd = open(road, target);
  std::vector<char> out(kTransfer, 'x'), in(kTransfer);
  const auto start = Clock::now();
  std::thread writer([&] { send_all(fd, out.data(), out.size()); });
  const bool ok = recv_all(fd, in.data(), in.size());
  writer.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  if (!ok)
    std::fprintf(stderr, "%s: the transfer failed\n", road.name);
  return 2.0 * kTransfer / (1024 * 1024) / seconds;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

} // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  EchoPeer echo;
  shell::ServerOrigins origins;
  origins.set({"http://127.0.0.1:" + std::to_string(echo.port())});
  shell::SocksRelay relay(
      shell::local_address_policy(origins, "http://localhost:" + std::to_string(echo.port())));
  const Road roads[] = {{"direct (bare)", 0, ""},
                        {"relay, by address", relay.port(), "127.0.0.1"},
                        {"relay, by name", relay.port(), "localhost"}};
  constexpr std::size_t kRoads = std::size(roads);
  std::array<std::vector<double>, kRoads> setup, p99, speed;
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < kRoads; ++i) {
      const auto us = connections(roads[i], echo.port());
      setup[i].push_back(median(us));
      p99[i].push_back(percentile(us, 0.99));
      speed[i].push_back(transfer(roads[i], echo.port()));
    }
  }
  std::printf("medians of %d runs, interleaved; %d connections a run, %zu MiB each way\n", runs,
              kConnections, kTransfer / (1024 * 1024));
  for (std::size_t i = 0; i < kRoads; ++i)
    std::printf("%-20s connect + 1 byte: median %7.0f us  p99 %7.0f us (x%.2f)   transfer %6.0f "
                "MiB/s (x%.2f)\n",
                roads[i].name, median(setup[i]), median(p99[i]),
                median(setup[i]) / median(setup[0]), median(speed[i]),
                median(speed[i]) / median(speed[0]));
}
