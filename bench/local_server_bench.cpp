// The local web server under hostile and heavy clients, beside a bare Beast
// server (no lookup, no deadlines, one fixed answer) measured in the same run.
// Prints figures; never fails on a time.
//
//   local_server_bench [runs]
#include "free_port.hpp"
#include "localhost_plugin.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

// About 2 KB ending in "</html>"; crowd() and traversal() recognise a whole answer by that ending.
const std::string kIndex = "<!DOCTYPE html><html><head><title>app</title></head><body>" +
                           std::string(2000, 'x') + "</body></html>";
// 1.5 MiB of one letter; sixteen pipelined copies (about 24 MiB of answers) are far more than the
// slow readers' 4096-byte receive buffers take in.
const std::string kScript(1500 * 1024, 'a');

// The lookup handed to run_server: keys are paths without a leading slash, and any other key gives
// nullopt. The map is built once, on the first call.
std::optional<std::string> read_fixture(const std::string &key) {
  static const std::map<std::string, std::string> files = {{"index.html", kIndex},
                                                           {"assets/index-Ck2w3nrc.js", kScript}};
  const auto it = files.find(key);
  if (it == files.end())
    return std::nullopt;
  return it->second;
}

// The reference: Beast's own server loop answering every request with the
// index page, from memory.
class BareSession : public std::enable_shared_from_this<BareSession> {
public:
  // The socket is wrapped in a tcp_stream with no timeout set on it.
  explicit BareSession(net::ip::tcp::socket s) : stream_(std::move(s)) {}
  // req_ is reset before each read so a kept-alive connection parses a fresh request. Each handler
  // holds a shared_ptr to the session, so it lives while a read or write is pending and is freed,
  // closing the socket, once neither is.
  void read() {
    req_ = {};
    http::async_read(
        stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec)
            return;
          // 11 is Beast's code for HTTP/1.1. Keep-alive mirrors the request, so a request with
          // Connection: close ends the loop after its answer; prepare_payload sets Content-Length
          // from the body.
          self->res_ = {http::status::ok, 11};
          self->res_.set(http::field::content_type, "text/html");
          self->res_.body() = kIndex;
          self->res_.keep_alive(self->req_.keep_alive());
          self->res_.prepare_payload();
          // Reads the next request only after a successful write on a kept-alive connection;
          // otherwise the handler returns and the last reference to the session goes.
          http::async_write(self->stream_, self->res_, [self](beast::error_code e, std::size_t) {
            if (!e && self->res_.keep_alive())
              self->read();
          });
        });
  }

private:
  beast::tcp_stream stream_;
  // Kept across reads, so bytes of a pipelined next request already taken off the socket are
  // parsed by the next async_read.
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  // A member rather than a local because async_write needs it alive until it completes.
  http::response<http::string_body> res_;
};

// Re-arms itself after every accept, failed or not. Each socket gets its own strand, so one
// session's handlers never run at once while different sessions run on different threads.
void bare_accept(net::io_context &io, net::ip::tcp::acceptor &acceptor) {
  acceptor.async_accept(net::make_strand(io), [&](beast::error_code ec, net::ip::tcp::socket s) {
    if (!ec)
      std::make_shared<BareSession>(std::move(s))->read();
    bare_accept(io, acceptor);
  });
}

// Four threads run the io_context: three spawned here and the caller. The acceptor is always
// re-armed, so io.run does not run out of work and this call does not return.
void run_bare(std::uint16_t port) {
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), port});
  bare_accept(io, acceptor);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&io] { io.run(); });
  io.run();
}

// IPv4 loopback only; -1 when the lookup or the connect fails. SO_RCVBUF is set before connect,
// when the buffer size can still shape the connection's receive window.
int connect_to(std::uint16_t port, int receive_buffer = 0) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_INET;
  addrinfo *found = nullptr;
  if (::getaddrinfo("127.0.0.1", std::to_string(port).c_str(), &hints, &found) != 0)
    return -1;
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

// One send call; MSG_NOSIGNAL makes a write to a connection the server has reset return an error
// instead of raising SIGPIPE, which the slow-reader test depends on.
void send_all(int fd, const std::string &s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// Searching again from at + 1 counts overlapping matches: count("aaa", "aa") is 2.
std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Reads every connection until the server closes it or `bound` passes; the
// texts read and when each ended (negative: not closed).
struct Reads {
  std::vector<std::string> texts;
  // Seconds from start until the server's end closed; -1 while still open. Both vectors are
  // indexed like fds.
  std::vector<double> closed_after;
};
// tick runs at once and then every 500 ms; next_tick advances by fixed steps, so late calls do not
// shift the ones after.
Reads read_until_closed(const std::vector<int> &fds, Clock::time_point start,
                        std::chrono::seconds bound, const std::function<void()> &tick = {}) {
  Reads r{std::vector<std::string>(fds.size()), std::vector<double>(fds.size(), -1)};
  std::vector<pollfd> polls;
  for (int fd : fds)
    polls.push_back({fd, POLLIN, 0});
  std::size_t open = fds.size();
  char buf[65536];
  auto next_tick = Clock::now();
  while (open > 0 && Clock::now() - start < bound) {
    if (tick && Clock::now() >= next_tick) {
      tick();
      next_tick += std::chrono::milliseconds(500);
    }
    // A 50 ms poll timeout lets the bound and the tick be checked at least that often; timeouts
    // and errors just go round again.
    if (::poll(polls.data(), polls.size(), 50) <= 0)
      continue;
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].fd < 0 || !polls[i].revents)
        continue;
      // recv returning 0 (orderly close) or negative (reset or error) both count as closed;
      // setting the fd to -1 makes poll skip it from then on.
      const auto n = ::recv(polls[i].fd, buf, sizeof buf, 0);
      if (n > 0) {
        r.texts[i].append(buf, static_cast<std::size_t>(n));
        continue;
      }
      r.closed_after[i] = std::chrono::duration<double>(Clock::now() - start).count();
      polls[i].fd = -1;
      --open;
    }
  }
  return r;
}

// 0 for an empty list, as when no hostile client was closed; for an even count it takes the upper
// middle: of 4 values, index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Skips -1, so results of a failed connect_to can be passed in.
void close_all(const std::vector<int> &fds) {
  for (int fd : fds)
    if (fd >= 0)
      ::close(fd);
}

// 200 requests written at once on one connection; ms until all answered.
double pipelined(std::uint16_t port, std::size_t &answered) {
  const int fd = connect_to(port);
  std::string requests;
  for (int i = 0; i < 199; ++i)
    requests += "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // The last request asks for Connection: close, so the server ends the connection after the 200th
  // answer, which is what read_until_closed waits for.
  requests += "GET /index.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  const auto start = Clock::now();
  send_all(fd, requests);
  const auto r = read_until_closed({fd}, start, std::chrono::seconds(20));
  // Counts status lines anywhere in the stream, one per answered request.
  answered = count(r.texts[0], "HTTP/1.1 200 OK");
  close_all({fd});
  return ms_since(start);
}

// 2,000 connections opened together, one request each; ms until all answered.
double crowd(std::uint16_t port, std::size_t &answered) {
  // The clock starts before the 2,000 blocking connects, so their time is part of the figure.
  const auto start = Clock::now();
  std::vector<int> fds;
  for (int i = 0; i < 2000; ++i)
    fds.push_back(connect_to(port));
  for (int fd : fds)
    send_all(fd, "GET /index.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  const auto r = read_until_closed(fds, start, std::chrono::seconds(30));
  answered = 0;
  // An answer counts only if it starts with the status line and ends with the page's closing tag,
  // i.e. the whole page arrived; the bool adds 0 or 1.
  for (const auto &t : r.texts)
    answered += t.rfind("HTTP/1.1 200 OK", 0) == 0 && t.ends_with("</html>");
  close_all(fds);
  return ms_since(start);
}

// Paths that try to leave the embedded files, in the spellings servers have
// fallen for.
std::vector<std::string> traversal_targets() {
  // 9 ups by 4 separators by 2 depths give 72 targets, plus the 10 fixed ones: 82 requests. Depth
  // 1 with ".." and "/" gives "/assets/../etc/passwd".
  const std::vector<std::string> ups = {"..",         "%2e%2e", "%2E%2E",   ".%2e", "%2e.",
                                        "%252e%252e", "..%00",  "..%c0%af", "...."};
  const std::vector<std::string> seps = {"/", "%2f", "%5c", "\\"};
  std::vector<std::string> targets;
  for (const auto &up : ups)
    for (const auto &sep : seps)
      for (int depth : {1, 6})
        targets.push_back([&] {
          // The lambda is called at once to build one target.
          std::string t = "/assets/";
          for (int i = 0; i < depth; ++i)
            t += up + sep;
          return t + "etc" + sep + "passwd";
        }());
  for (const char *t :
       {"//etc/passwd", "/./../../etc/passwd", "/assets/..;/..;/etc/passwd", "/%00/etc/passwd",
        "/etc/passwd%00.html", "/proc/self/environ", "/..%2f..%2fproc%2fself%2fenviron",
        "/assets/../../../../../../root/.bashrc", "http://localhost/../../etc/passwd",
        "/?file=../../etc/passwd"})
    targets.push_back(t);
  return targets;
}

// One new connection per target, each closed by the client's Connection: close. A 200 whose body
// ends with an embedded file counts as embedded, a 400 as refused, and anything else (another
// status, no answer, a timeout) as other.
void traversal(std::uint16_t port) {
  std::size_t embedded = 0, refused = 0, other = 0;
  const auto targets = traversal_targets();
  for (const auto &t : targets) {
    const int fd = connect_to(port);
    send_all(fd, "GET " + t + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const auto r = read_until_closed({fd}, Clock::now(), std::chrono::seconds(15));
    close_all({fd});
    const auto &text = r.texts[0];
    if (text.rfind("HTTP/1.1 200 OK", 0) == 0 &&
        (text.ends_with(kIndex) || text.ends_with(kScript)))
      ++embedded;
    else if (text.rfind("HTTP/1.1 400 ", 0) == 0)
      ++refused;
    else
      ++other;
  }
  std::printf("traversal: %zu requests: %zu answered with an embedded file, %zu refused (400), "
              "%zu anything else\n",
              targets.size(), embedded, refused, other);
}

// Clients that never finish their head (a line every 500 ms) or never read
// their answers: when the server closed each, and how long a normal request
// took meanwhile.
void hostile_clients(std::uint16_t port, const char *what, int clients, bool readers) {
  std::vector<int> fds;
  std::string pipelined;
  for (int i = 0; i < 16; ++i)
    pipelined += "GET /assets/index-Ck2w3nrc.js HTTP/1.1\r\nHost: localhost\r\n\r\n";
  for (int i = 0; i < clients; ++i) {
    // Readers get a 4096-byte receive buffer and send the sixteen script requests; slow heads send
    // only a request line with no blank line after it, so their head is never complete.
    fds.push_back(connect_to(port, readers ? 4096 : 0));
    send_all(fds.back(), readers ? pipelined : "GET / HTTP/1.1\r\n");
  }
  // Taken after every client has connected and sent, so close times count from then.
  const auto start = Clock::now();
  // Starts a second in, once the slow clients are in place, and prints its own line; it is joined
  // before the summary is printed.
  std::thread normal_client([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto t = Clock::now();
    const int fd = connect_to(port);
    send_all(fd, "GET /index.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const auto r = read_until_closed({fd}, t, std::chrono::seconds(15));
    close_all({fd});
    std::printf("  %s: a normal request meanwhile took %.1f ms (%s)\n", what, ms_since(t),
                r.texts[0].rfind("HTTP/1.1 200 OK", 0) == 0 ? "200" : "not answered");
  });
  std::vector<double> closed;
  std::size_t still_open = 0;
  if (readers) {
    // Never read: a closed server end shows as a reset on the next bytes.
    std::vector<double> at(fds.size(), -1);
    while (Clock::now() - start < std::chrono::seconds(30) &&
           std::count(at.begin(), at.end(), -1.0) > 0) {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (at[i] >= 0)
          continue;
        // Bytes sent to a connection the server has closed draw a reset from the kernel, which
        // poll then reports as an error or hang-up; the zero timeout checks without waiting.
        send_all(fds[i], "\r\n");
        pollfd p{fds[i], 0, 0};
        // With no events asked for, poll reports only POLLERR and POLLHUP, which it always
        // reports.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)))
          at[i] = std::chrono::duration<double>(Clock::now() - start).count();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    closed = at;
  } else {
    // One counter for all clients: each tick sends the next numbered header line to every one of
    // them.
    int line = 0;
    const auto r = read_until_closed(fds, start, std::chrono::seconds(30), [&] {
      for (int fd : fds)
        send_all(fd, "X-Line-" + std::to_string(line) + ": 1\r\n");
      ++line;
    });
    closed = r.closed_after;
  }
  // Counts the -1 entries before erasing them, so the median and last figures cover only
  // connections the server closed.
  still_open = static_cast<std::size_t>(std::count(closed.begin(), closed.end(), -1.0));
  std::erase(closed, -1.0);
  normal_client.join();
  close_all(fds);
  std::printf("  %s: %d clients: %zu closed by the server (median after %.1f s, last %.1f s), "
              "%zu still open after 30 s\n",
              what, clients, closed.size(), median(closed),
              closed.empty() ? 0.0 : *std::max_element(closed.begin(), closed.end()), still_open);
}

} // namespace

int main(int argc, char **argv) {
  // Default 5 runs; a non-numeric argument gives 0 from atoi, raised to 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto ours = *vorlan::find_free_port();
  // Both servers run on detached threads until the process exits.
  std::thread([ours] { localhost_plugin::run_server(read_fixture, ours, nullptr); }).detach();
  const auto bare = *vorlan::find_free_port();
  std::thread([bare] { run_bare(bare); }).detach();
  // Gives both servers time to start listening before the first connection; nothing checks that
  // they have.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::printf("hostile clients against the local web server:\n");
  // The traversal and slow-client tests run against this program's server only; the bare server
  // answers every path with the index page.
  traversal(ours);
  hostile_clients(ours, "slow heads", 100, false);
  hostile_clients(ours, "slow readers", 200, true);

  struct Figures {
    std::vector<double> ms;
    // Starts at SIZE_MAX so the first add sets it; after the runs it holds the smallest answered
    // count of any run.
    std::size_t fewest = SIZE_MAX;
    void add(double t, std::size_t answered) {
      ms.push_back(t);
      fewest = std::min(fewest, answered);
    }
  };
  const std::pair<const char *, std::uint16_t> servers[] = {{"ours", ours}, {"bare Beast", bare}};
  std::map<std::string, Figures> piped, crowded;
  for (int run = 0; run < runs; ++run) {
    // Interleaved, so that the machine's load falls on both alike.
    for (auto [name, port] : servers) {
      // Reused: pipelined and crowd each overwrite it before it is read.
      std::size_t n = 0;
      const double p = pipelined(port, n);
      piped[name].add(p, n);
      const double c = crowd(port, n);
      crowded[name].add(c, n);
    }
  }
  std::printf("load, median of %d runs:\n", runs);
  // Each figure is the median of the per-run times, the fewest answered the minimum over runs.
  for (auto [name, port] : servers)
    std::printf("  %-10s  200 pipelined requests: %7.1f ms (fewest answered %zu)   "
                "2,000 connections at once: %7.1f ms (fewest answered %zu)\n",
                name, median(piped[name].ms), piped[name].fewest, median(crowded[name].ms),
                crowded[name].fewest);
}
