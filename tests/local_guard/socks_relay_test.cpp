// The relay through its real socket: a small SOCKS5 client of the test's own
// speaks to it, and two echo servers on loopback stand for the App URL's
// server and the signed-in server.
#include "shell/socks_relay.hpp"
#include "support/echo_peer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

using testing_support::EchoPeer;

// A plain blocking client socket on loopback.
class Client {
public:
  // The constructor connects at once and only records whether that worked; connected() reports the
  // result and nothing retries.
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{10, 0}; // a relay that never answers fails the test, not hangs it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  bool connected() const { return connected_; }
  void send(const Bytes &b) {
    // MSG_NOSIGNAL makes a send on a connection the relay already closed fail with an error,
    // rather than raising SIGPIPE, so the assertion reports it.
    ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
  }
  // This is a half-close. The relay sees end of input but can still answer, so a test can send a
  // whole request and then read everything that comes back.
  void end_input() { ::shutdown(fd_, SHUT_WR); }

  // Reads `size` bytes, fewer when the connection ends first.
  Bytes read(std::size_t size) {
    // A receive timeout, a reset or end of input stops the loop early. The result is then shorter
    // than asked, and callers compare its size.
    Bytes out(size);
    std::size_t got = 0;
    while (got < size) {
      const auto n = ::recv(fd_, out.data() + got, size - got, 0);
      if (n <= 0)
        break;
      got += std::size_t(n);
    }
    out.resize(got);
    return out;
  }

  // Reads until the relay ends the connection (a reset too); false when it
  // keeps it past the wait.
  bool read_to_end(Bytes &out) {
    std::array<std::uint8_t, 512> buffer{};
    while (true) {
      const auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n > 0) {
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        continue;
      }
      // When the SO_RCVTIMEO wait runs out, recv gives -1 with an errno other than ECONNRESET, so
      // the relay still holding the connection reads as false.
      return n == 0 || errno == ECONNRESET;
    }
  }

private:
  int fd_;
  bool connected_ = false;
};

// Concatenates byte strings, so a request reads as kGreeting + by_name(...).
Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Network byte order: port 5080 gives {19, 216}.
Bytes port_bytes(std::uint16_t port) { return {std::uint8_t(port >> 8), std::uint8_t(port)}; }

// These are the SOCKS5 command codes. kGreeting offers version 5 with one method, 0 (no
// authentication), and kAccepted is the reply that chooses it.
constexpr std::uint8_t kConnect = 1, kBind = 2, kUdpAssociate = 3;
const Bytes kGreeting = {5, 1, 0};
const Bytes kAccepted = {5, 0};

// Address type 3 puts a one-byte length before the name. For example, "localhost" with port 80
// gives 5, 1, 0, 3, 9, the nine letters, then 0, 80.
Bytes by_name(const std::string &name, std::uint16_t port, std::uint8_t command = kConnect) {
  return Bytes{5, command, 0, 3, std::uint8_t(name.size())} + Bytes(name.begin(), name.end()) +
         port_bytes(port);
}

// IPv4 uses type 1 with four address bytes, and anything else uses type 4 with sixteen. A literal
// that parses as neither fails the test, and the request then carries sixteen zero bytes.
Bytes by_address(const std::string &literal, std::uint16_t port, std::uint8_t command = kConnect) {
  std::array<std::uint8_t, 16> b{};
  if (::inet_pton(AF_INET, literal.c_str(), b.data()) == 1)
    return Bytes{5, command, 0, 1} + Bytes(b.begin(), b.begin() + 4) + port_bytes(port);
  EXPECT_EQ(::inet_pton(AF_INET6, literal.c_str(), b.data()), 1) << literal;
  return Bytes{5, command, 0, 4} + Bytes(b.begin(), b.end()) + port_bytes(port);
}

// The reply that ends a refused request.
Bytes refusal(std::uint8_t code) { return {5, code, 0, 1, 0, 0, 0, 0, 0, 0}; }

class SocksRelayTest : public ::testing::Test {
protected:
  // The body runs after every member, relay_ included, is built. The relay reads origins_ through
  // its policy at each request, so this set call, and the later ones in the tests, all reach it.
  SocksRelayTest() {
    // The App URL's server goes by "localhost", the signed-in server by its
    // address; its WebSocket address has a port of its own, where nothing
    // listens.
    origins_.set({"http://127.0.0.1:" + std::to_string(server_.port()),
                  "ws://127.0.0.1:" + std::to_string(closed_port_) + "/ws"});
  }

  static std::uint16_t unused_port() {
    net::io_context io;
    return tcp::acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0))
        .local_endpoint()
        .port();
  }

  // Port 0 makes the system pick a port. The acceptor closes on return, so nothing listens there,
  // and a connect to it is refused.
  const std::uint16_t closed_port_ = unused_port();
  shell::ServerOrigins origins_;
  EchoPeer app_;
  EchoPeer server_;
  // Declared after origins_ and app_ because its initializer reads both; declared above them, it
  // would read members not yet built. The stall tests expect its 300 ms deadlines to end a request
  // after at least 250 ms.
  shell::SocksRelay relay_{
      shell::local_address_policy(origins_, "http://localhost:" + std::to_string(app_.port())),
      shell::RelayDeadlines{300ms, 300ms}};
};

enum class Reached { nothing, app, server };

// For a refused or malformed request, answer is the whole reply. For a tunnel it is only the
// reply's start, because the bound port at its end is not compared.
struct Case {
  const char *what;
  Bytes sent;
  Bytes answer; // for a tunnel: the start of its reply
  Reached reached = Reached::nothing;
};

TEST_F(SocksRelayTest, AnswersEachRequest) {
  const auto app = app_.port(), server = server_.port();
  // A success reply starts with code 0, a reserved byte, type 1 (IPv4) and the bound address
  // 127.0.0.1. A refusal has the same 10-byte shape, with its code in place of 0 and a zero
  // address and port: 2 means the rules refuse it, 5 the target refused, 7 an unsupported command
  // and 8 an unsupported address type.
  const Bytes tunnel = {5, 0, 0, 1, 127, 0, 0, 1};
  const Case cases[] = {
      {"the App URL's origin", kGreeting + by_name("localhost", app), kAccepted + tunnel,
       Reached::app},
      {"the server by its address as a name", kGreeting + by_name("127.0.0.1", server),
       kAccepted + tunnel, Reached::server},
      {"the server by its address", kGreeting + by_address("127.0.0.1", server), kAccepted + tunnel,
       Reached::server},
      {"the server's WebSocket port, closed", kGreeting + by_address("127.0.0.1", closed_port_),
       kAccepted + refusal(5)},
      // Another name or port of this machine: refused, by name or address.
      {"the App URL's port by address", kGreeting + by_name("127.0.0.1", app),
       kAccepted + refusal(2)},
      {"the server's port as localhost", kGreeting + by_name("localhost", server),
       kAccepted + refusal(2)},
      {"another loopback address", kGreeting + by_address("127.0.0.2", server),
       kAccepted + refusal(2)},
      {"127.1", kGreeting + by_name("127.1", server), kAccepted + refusal(2)},
      {"::1", kGreeting + by_address("::1", server), kAccepted + refusal(2)},
      {"::1 as a name", kGreeting + by_name("::1", server), kAccepted + refusal(2)},
      {"[::1] as a name", kGreeting + by_name("[::1]", server), kAccepted + refusal(2)},
      {"::ffff:127.0.0.1", kGreeting + by_address("::ffff:127.0.0.1", server),
       kAccepted + refusal(2)},
      {"::ffff:127.0.0.1 as a name", kGreeting + by_name("::ffff:127.0.0.1", server),
       kAccepted + refusal(2)},
      {"::", kGreeting + by_address("::", server), kAccepted + refusal(2)},
      {"0.0.0.0", kGreeting + by_address("0.0.0.0", server), kAccepted + refusal(2)},
      {"a private address", kGreeting + by_address("10.1.2.3", 80), kAccepted + refusal(2)},
      {"a private address as a name", kGreeting + by_name("192.168.1.1", 80),
       kAccepted + refusal(2)},
      {"link-local", kGreeting + by_name("169.254.169.254", 80), kAccepted + refusal(2)},
      {"IPv6 unique local", kGreeting + by_address("fd00::1", 80), kAccepted + refusal(2)},
      {"IPv6 link-local", kGreeting + by_address("fe80::1", 80), kAccepted + refusal(2)},
      // What the relay does not speak.
      {"BIND", kGreeting + by_address("127.0.0.1", server, kBind), kAccepted + refusal(7)},
      {"UDP ASSOCIATE", kGreeting + by_address("127.0.0.1", server, kUdpAssociate),
       kAccepted + refusal(7)},
      {"an unknown address type", kGreeting + Bytes{5, kConnect, 0, 9}, kAccepted + refusal(8)},
      {"no method without authentication", {5, 2, 1, 2}, {5, 0xff}},
      // Malformed: closed without a word.
      {"SOCKS4", {4, kConnect}, {}},
      {"a greeting without methods", {5, 0}, {}},
      {"a request of another version", kGreeting + Bytes{4, kConnect, 0, 1}, kAccepted},
      {"an empty name", kGreeting + Bytes{5, kConnect, 0, 3, 0}, kAccepted},
      {"a name with a NUL", kGreeting + by_name(std::string("127.0.0.1\0x", 11), server),
       kAccepted},
      {"a name with a space", kGreeting + by_name("local host", server), kAccepted},
  };
  // Each case opens a fresh connection and half-closes after sending. A malformed request
  // therefore ends with the relay closing after what it answered, rather than waiting for more
  // bytes.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int app_before = app_.connections(), server_before = server_.connections();
    Client client(relay_.port());
    ASSERT_TRUE(client.connected());
    client.send(c.sent);
    client.end_input();
    Bytes got;
    EXPECT_TRUE(client.read_to_end(got)) << "the relay kept the connection";
    if (c.reached == Reached::nothing) {
      EXPECT_EQ(got, c.answer);
    } else {
      // This is two bytes of method reply plus the 10-byte success reply. The exact size also
      // shows that nothing else came back through the tunnel.
      ASSERT_EQ(got.size(), 2u + 10u);
      EXPECT_EQ(Bytes(got.begin(), got.begin() + c.answer.size()), c.answer);
    }
    // The echo servers' connection counters show whether the relay really reached them. A refused
    // case that still connected, or a tunnel to the wrong server, fails here.
    EXPECT_EQ(app_.connections() - app_before, c.reached == Reached::app ? 1 : 0);
    EXPECT_EQ(server_.connections() - server_before, c.reached == Reached::server ? 1 : 0);
  }
}

TEST_F(SocksRelayTest, ATunnelCarriesBothWaysPastTheDeadlines) {
  Client client(relay_.port());
  client.send(kGreeting + by_name("127.0.0.1", server_.port()));
  ASSERT_EQ(client.read(2 + 10).size(), 12u);
  // A quiet WebSocket is not cut.
  std::this_thread::sleep_for(800ms);
  // 40,000 bytes take many 512-byte reads. The i * 7 pattern repeats every 256 bytes, so a lost or
  // reordered chunk breaks the comparison.
  Bytes sent(40'000);
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = std::uint8_t(i * 7);
  client.send(sent);
  EXPECT_EQ(client.read(sent.size()), sent);
  client.end_input();
  Bytes rest;
  // After the half-close the echo side ends as well, and the relay closes with no further bytes.
  EXPECT_TRUE(client.read_to_end(rest));
  EXPECT_TRUE(rest.empty());
}

TEST_F(SocksRelayTest, AStalledHandshakeIsClosedAtItsDeadline) {
  // The stalls are: nothing sent, only the version byte, a greeting with no request, and a name
  // request that announces 20 bytes of name but sends one. None half-closes, so only the relay's
  // deadline can end the connection.
  const Bytes stalls[] = {{}, {5}, kGreeting, kGreeting + Bytes{5, kConnect, 0, 3, 20, 'a'}};
  for (const auto &sent : stalls) {
    SCOPED_TRACE(sent.size());
    Client client(relay_.port());
    const auto start = Clock::now();
    if (!sent.empty())
      client.send(sent);
    Bytes got;
    EXPECT_TRUE(client.read_to_end(got));
    const auto waited = Clock::now() - start;
    // The 250 ms floor leaves slack below the 300 ms deadline. The 5 s ceiling stays under the
    // client's 10 s receive wait, so a relay that never closes shows up as read_to_end failing.
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 5s);
  }
}

TEST_F(SocksRelayTest, AConnectionThatDoesNotCompleteIsClosedAtItsDeadline) {
  // A listener whose backlog is full drops further connection attempts.
  net::io_context io;
  tcp::acceptor full(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  // A backlog of 0 plus four non-blocking connects fill the queue, so the relay's own connect to
  // this port cannot complete.
  full.listen(0);
  const auto port = full.local_endpoint().port();
  struct Filler {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ~Filler() { ::close(fd); }
  };
  std::array<Filler, 4> fillers;
  for (auto &f : fillers) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(f.fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
  }
  // The first one is in the queue before the relay tries.
  pollfd first{fillers.front().fd, POLLOUT, 0};
  // The first filler becoming writable shows it is already queued before the relay is asked.
  ASSERT_EQ(::poll(&first, 1, 5000), 1);
  // Allowing this port as a server origin lets the request pass the policy, so only the connect
  // deadline can end it.
  origins_.set({"http://127.0.0.1:" + std::to_string(port)});
  Client client(relay_.port());
  const auto start = Clock::now();
  client.send(kGreeting + by_address("127.0.0.1", port));
  Bytes got;
  EXPECT_TRUE(client.read_to_end(got));
  // Only the method reply arrives: at the connect deadline the relay closes without sending a
  // reply code.
  EXPECT_EQ(got, kAccepted);
  EXPECT_GE(Clock::now() - start, 250ms);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(SocksRelayTest, SaysWhichConnectionItRefused) {
  // Refusals are reported on stderr, one line per refused connection. An IPv6 address is written
  // in brackets before its port.
  testing::internal::CaptureStderr();
  for (const auto &request : {by_name("127.0.0.1", app_.port()), by_address("::1", 8080)}) {
    Client client(relay_.port());
    client.send(kGreeting + request);
    Bytes got;
    // There is no half-close here; the relay closes after refusing, which ends the read.
    client.read_to_end(got);
  }
  const auto said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "refused a connection to a local address: 127.0.0.1:" + std::to_string(app_.port()) +
                "\n"
                "refused a connection to a local address: [::1]:8080\n");
}

TEST_F(SocksRelayTest, FollowsTheOriginsAsTheyChange) {
  const auto tries = [this] {
    Client client(relay_.port());
    client.send(kGreeting + by_name("127.0.0.1", server_.port()));
    client.end_input();
    Bytes got;
    client.read_to_end(got);
    // Byte 3 is the reply code, after the two method bytes and the version byte. 0xff stands for a
    // reply too short to hold one.
    return got.size() > 3 ? got[3] : 0xff;
  };
  EXPECT_EQ(tries(), 0);
  origins_.set({});
  // The same relay now refuses with code 2 the request it just accepted, because it follows
  // origins_ as they change.
  EXPECT_EQ(tries(), 2);
}

} // namespace
