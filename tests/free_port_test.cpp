// The port picker against sockets that the test itself holds.
#include "free_port.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace {

// A socket the test holds on a port for the length of a case.
struct Held {
  int fd = -1;
  Held(int family, int type, std::uint16_t port, bool v6only = true) {
    fd = ::socket(family, type, 0);
    const int one = 1;
    if (family == AF_INET6)
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(int));
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage a{};
    socklen_t len;
    if (family == AF_INET6) {
      auto *p = reinterpret_cast<sockaddr_in6 *>(&a);
      p->sin6_family = AF_INET6;
      p->sin6_addr = in6addr_any;
      p->sin6_port = htons(port);
      len = sizeof *p;
    } else {
      auto *p = reinterpret_cast<sockaddr_in *>(&a);
      p->sin_family = AF_INET;
      p->sin_addr.s_addr = htonl(INADDR_ANY);
      p->sin_port = htons(port);
      len = sizeof *p;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    if (type == SOCK_STREAM)
      ::listen(fd, 1);
  }
  // The port it holds (the system's choice when asked for 0).
  std::uint16_t port() const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
  }
  ~Held() {
    if (fd >= 0)
      ::close(fd);
  }
};

} // namespace

TEST(FreePort, AProbedPortIsFreeForBothProtocolsAndFamilies) {
  struct Case {
    const char *name;
    int family, type;
  };
  const Case cases[] = {
      {"TCP IPv4 only", AF_INET, SOCK_STREAM},
      {"TCP IPv6 only", AF_INET6, SOCK_STREAM},
      {"UDP IPv4 only", AF_INET, SOCK_DGRAM},
      {"UDP IPv6 only", AF_INET6, SOCK_DGRAM},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A port the system gives this socket is held by the test alone for the
    // whole case, whatever else runs on the machine.
    Held held(c.family, c.type, 0);
    ASSERT_GE(held.fd, 0);
    const auto port = held.port();
    EXPECT_FALSE(vorlan::probe_port(port));
    // Both phases reject it: the random phase draws only this port, and the
    // system-assigned phase can never give a port that is held.
    auto found = vorlan::find_free_port_with([port] { return port; });
    ASSERT_TRUE(found.has_value());
    EXPECT_NE(*found, port);
  }
}

TEST(FreePort, RandomPhaseReturnsTheFirstFreeCandidate) {
  Held taken(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken.fd, 0);
  const auto port = taken.port();
  const std::uint16_t next = port + 1;
  int draws = 0;
  auto found = vorlan::find_free_port_with([&] { return ++draws < 4 ? port : next; });
  ASSERT_TRUE(found.has_value());
  EXPECT_NE(*found, port);
  // The held port is drawn three times and passed over; the fourth draw is
  // taken when it is free, and only then does the search stop there.
  EXPECT_GE(draws, 4);
  EXPECT_EQ(*found == next, draws == 4);
}

TEST(FreePort, DefaultSearchStaysInItsRange) {
  for (int i = 0; i < 20; ++i) {
    auto p = vorlan::find_free_port();
    ASSERT_TRUE(p.has_value());
    // On a quiet machine the random phase always succeeds.
    EXPECT_GE(*p, 15000);
    EXPECT_LE(*p, 24999);
  }
}
