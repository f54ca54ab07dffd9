/*
 * Picks a port by trial: each probe opens a socket, binds it on the any-address (and listens for
 * TCP), reads the bound port back and closes the socket on return. A candidate counts as free only
 * when TCP and UDP both bind on IPv6 and IPv4. Random candidates in a fixed range are tried first,
 * then ports the system assigns.
 */
#include "free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace vorlan {

namespace {

constexpr int kTries = 10;
constexpr int kBacklog = 128;

// Closes the descriptor when the probe ends, whatever its outcome.
class Socket {
public:
  Socket(int family, int type) : fd_(::socket(family, type, 0)) {}
  ~Socket() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

// Binds (and for TCP listens) on the unspecified address of `family`; gives
// the bound port read back from the socket, or 0 on any failure.
std::uint16_t bind_probe(int family, int type, std::uint16_t port) {
  Socket s(family, type);
  if (s.fd() < 0)
    return 0;
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (family == AF_INET6) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    a->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
  } else {
    auto *a = reinterpret_cast<sockaddr_in *>(&addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(port);
    len = sizeof(sockaddr_in);
  }
  // Any bind failure, such as the port being in use, gives 0.
  if (::bind(s.fd(), reinterpret_cast<sockaddr *>(&addr), len) != 0)
    return 0;
  if (type == SOCK_STREAM && ::listen(s.fd(), kBacklog) != 0)
    return 0;
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr *>(&local), &local_len) != 0)
    return 0;
  // The port is read back rather than echoed, so that a request for port 0 returns the port the
  // system chose.
  return family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port)
                            : ntohs(reinterpret_cast<sockaddr_in *>(&local)->sin_port);
}

bool udp_free(std::uint16_t port) {
  return bind_probe(AF_INET6, SOCK_DGRAM, port) != 0 && bind_probe(AF_INET, SOCK_DGRAM, port) != 0;
}

// Per-thread generator, seeded from the system's secure source and reseeded
// every so often.
std::uint16_t random_candidate() {
  thread_local std::mt19937 gen{std::random_device{}()};
  thread_local int draws = 0;
  // Every 1024th draw reseeds, so that a thread's long run of draws does not all come from one
  // seed.
  if (++draws % 1024 == 0)
    gen.seed(std::random_device{}());
  // Candidates lie in 15000 to 24999 inclusive.
  return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(15000, 24999)(gen));
}

} // namespace

bool probe_port(std::uint16_t port) {
  return bind_probe(AF_INET6, SOCK_STREAM, port) != 0 &&
         bind_probe(AF_INET, SOCK_STREAM, port) != 0 && udp_free(port);
}

std::optional<std::uint16_t> find_free_port_with(const std::function<std::uint16_t()> &draw) {
  for (int i = 0; i < kTries; ++i) {
    const auto candidate = draw();
    if (probe_port(candidate))
      return candidate;
  }
  // After ten random misses the system assigns a TCP port on IPv6, or on IPv4 when that fails, and
  // the port is kept only if UDP also binds on both families.
  for (int i = 0; i < kTries; ++i) {
    auto candidate = bind_probe(AF_INET6, SOCK_STREAM, 0);
    if (candidate == 0)
      candidate = bind_probe(AF_INET, SOCK_STREAM, 0);
    if (candidate != 0 && udp_free(candidate))
      return candidate;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> find_free_port() { return find_free_port_with(random_candidate); }

} // namespace vorlan
