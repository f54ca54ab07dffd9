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
  ~Held() {
    if (fd >= 0)
      ::close(fd);
  }
};

std::uint16_t some_free_port() {
  for (std::uint16_t p = 24000; p < 24999; ++p)
    if (vorlan::probe_port(p))
      return p;
  return 0;
}

} // namespace

TEST(FreePort, AProbedPortIsFreeForBothProtocolsAndFamilies) {
  const auto port = some_free_port();
  ASSERT_NE(port, 0);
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
    Held held(c.family, c.type, port);
    ASSERT_GE(held.fd, 0);
    EXPECT_FALSE(vorlan::probe_port(port));
    // Both phases reject it: the random phase draws only this port, and the
    // system-assigned phase can never give a port that is held.
    auto found = vorlan::find_free_port_with([port] { return port; });
    ASSERT_TRUE(found.has_value());
    EXPECT_NE(*found, port);
    EXPECT_TRUE(vorlan::probe_port(*found));
  }
  EXPECT_TRUE(vorlan::probe_port(port));
}

TEST(FreePort, RandomPhaseReturnsTheFirstFreeCandidate) {
  const auto port = some_free_port();
  ASSERT_NE(port, 0);
  Held taken(AF_INET, SOCK_STREAM, port);
  int draws = 0;
  const std::uint16_t next = port + 1;
  auto found = vorlan::find_free_port_with([&] { return ++draws < 4 ? port : next; });
  if (vorlan::probe_port(next)) {
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, next);
    EXPECT_EQ(draws, 4);
  }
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
