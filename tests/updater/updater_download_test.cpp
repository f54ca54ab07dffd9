// The update download's bounds through the command road: a local HTTPS
// server (the stand-in's test certificate) offers an update and serves its
// package in each case's way; the shell checks and installs it as the
// update dialog does.
#include "core/base64.hpp"
#include "shell/services/services.hpp"
#include "shell/services/updater.hpp"
#include "support/fake_backend.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
namespace up = shell::services::update;
namespace net = boost::asio;
namespace ssl = net::ssl;
using net::ip::tcp;
using shell::json;
using namespace std::chrono_literals;

namespace {

const fs::path kHere = UPDATER_TEST_DIR;
const fs::path kCerts = kHere / ".." / ".." / "testserver" / "certs";
constexpr std::string_view kPrefix = "vorlan-update-";
const std::string kTooLarge = "the update download failed: the package is larger than 512 MiB";

std::string read(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One connection to the package address: the case writes its answer here.
struct Connection {
  std::function<bool(std::string_view)> write; // false once the client has gone
  std::atomic<std::uint64_t> &body_sent;
  bool head(std::string_view text) const { return write(text); }
  bool body(std::string_view bytes) const {
    if (!write(bytes))
      return false;
    body_sent += bytes.size();
    return true;
  }
};
using Serve = std::function<void(const Connection &)>;

// HTTPS on 127.0.0.1, one connection at a time: "/updater.json" offers
// version 99.0.0, "/package" is the case's.
class UpdateServer {
public:
  explicit UpdateServer(Serve serve) : serve_(std::move(serve)) {
    tls_.use_certificate_chain_file((kCerts / "localhost.pem").string());
    tls_.use_private_key_file((kCerts / "localhost-key.pem").string(), ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({net::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
  }
  UpdateServer(const UpdateServer &) = delete;
  UpdateServer &operator=(const UpdateServer &) = delete;
  ~UpdateServer() {
    stop_ = true;
    if (thread_.joinable()) {
      boost::system::error_code ec;
      tcp::socket wake(io_);
      wake.connect({net::ip::make_address("127.0.0.1"), port_}, ec); // out of a waiting accept
      thread_.join();
    }
  }

  void start() {
    thread_ = std::thread([this] { run(); });
  }
  std::string url(std::string_view path) const {
    return "https://localhost:" + std::to_string(port_) + std::string(path);
  }
  int listening_descriptor() { return acceptor_.native_handle(); }

  std::atomic<std::uint64_t> body_sent{0};

private:
  void run() {
    while (!stop_) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_)
        continue;
      ssl::stream<tcp::socket> stream(std::move(socket), tls_);
      net::streambuf head;
      stream.handshake(ssl::stream_base::server, ec);
      if (!ec)
        net::read_until(stream, head, "\r\n\r\n", ec);
      if (ec)
        continue;
      const std::string request(net::buffers_begin(head.data()), net::buffers_end(head.data()));
      const auto write = [&](std::string_view bytes) {
        net::write(stream, net::buffer(bytes.data(), bytes.size()), ec);
        return !ec && !stop_;
      };
      if (request.starts_with("GET /updater.json ")) {
        const json signature_file = core::base64_encode(
            "untrusted comment: not a signature of this package\nRWQAAAAAAAAAAA==\n");
        const std::string manifest =
            json{
                {"version", "99.0.0"},
                {"platforms",
                 {{up::platform_key(), {{"url", url("/package")}, {"signature", signature_file}}}}}}
                .dump();
        write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
              "Content-Length: " +
              std::to_string(manifest.size()) + "\r\n\r\n" + manifest);
      } else if (request.starts_with("GET /package ")) {
        serve_(Connection{write, body_sent});
      }
    }
  }

  Serve serve_;
  net::io_context io_;
  ssl::context tls_{ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The temp folder of one test, the one the shell's downloads use.
class TempFolder {
public:
  TempFolder() {
    char pattern[] = "/tmp/vorlan-download-test-XXXXXX";
    path = ::mkdtemp(pattern);
    if (const char *was = std::getenv("TMPDIR"))
      old_ = was;
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  ~TempFolder() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    fs::remove_all(path);
  }
  // Every name in the folder that a package file would have.
  std::vector<std::string> package_names() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(path))
      if (e.path().filename().string().starts_with(kPrefix))
        names.push_back(e.path().filename().string());
    return names;
  }
  // The disk space of the file without a name in this folder that process
  // `pid` holds open (the package); none while it holds none.
  std::optional<std::uint64_t> open_package_bytes(pid_t pid) const {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(fds, ec)) {
      const auto target = fs::read_symlink(e.path(), ec).string();
      if (target.starts_with(path.string() + "/") && target.ends_with(" (deleted)")) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0)
          return static_cast<std::uint64_t>(st.st_blocks) * 512;
      }
    }
    return std::nullopt;
  }

  fs::path path;

private:
  std::optional<std::string> old_;
};

// Watches the temp folder while a download runs in this process.
class Watch {
public:
  explicit Watch(const TempFolder &temp) : temp_(temp), thread_([this] { run(); }) {}
  ~Watch() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable())
      thread_.join();
  }
  std::vector<std::string> names_seen; // package names ever listed
  std::uint64_t largest_open = 0;      // most disk the unnamed file held
  bool saw_open = false;

private:
  void run() {
    while (!done_) {
      for (auto &n : temp_.package_names())
        names_seen.push_back(std::move(n));
      if (const auto bytes = temp_.open_package_bytes(::getpid())) {
        saw_open = true;
        largest_open = std::max(largest_open, *bytes);
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  const TempFolder &temp_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

std::unique_ptr<testing_support::Harness> updater_harness(const UpdateServer &server) {
  auto h = std::make_unique<testing_support::Harness>(
      std::vector<shell::Plugin>{}, 1420, [&](shell::Config &c) {
        c.updater.active = true;
        c.updater.pubkey = core::base64_encode(read(kHere / "keys" / "test.pub"));
        c.updater.endpoints = {server.url("/updater.json")};
        c.updater.ca_file = (kCerts / "ca.pem").string();
      });
  shell::services::register_all(*h->app);
  h->reply_timeout = 120s;
  return h;
}

// The install's reply text after a check that found the update.
std::string install(testing_support::Harness &h) {
  const auto check = h.call("shell:updater|check");
  EXPECT_TRUE(check.ok) << check.value;
  EXPECT_EQ(check.value.value("version", ""), "99.0.0");
  const auto reply = h.call("shell:updater|install");
  EXPECT_FALSE(reply.ok);
  return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
}

struct Progress {
  std::size_t events = 0;
  std::uint64_t bytes = 0;
};
Progress progress_of(testing_support::Harness &h) {
  Progress p;
  for (const auto &m : h.backend().sent["main"])
    if (m["kind"] == "event" && m["event"] == up::kDownloadProgress) {
      ++p.events;
      p.bytes += m["payload"]["chunkLength"].get<std::uint64_t>();
    }
  return p;
}

// Writes 1 MiB pieces until the client goes.
void stream_without_end(const Connection &c) {
  const std::string piece(1 << 20, 'x');
  while (c.body(piece)) {
  }
}

TEST(UpdaterDownload, APackageOverTheCeilingIsRefused) {
  ::signal(SIGPIPE, SIG_IGN);
  constexpr std::uint64_t kCeiling = 512ull << 20;
  struct Case {
    std::string name;
    std::string head;
    bool refused_before_body;
  };
  const std::vector<Case> cases = {
      // Refused at its headers: the body that follows them is never taken.
      {"a Content-Length one byte over",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCeiling + 1) + "\r\n\r\n", true},
      // Taken up to the ceiling, then cut.
      {"no Content-Length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    UpdateServer server([&](const Connection &conn) {
      if (conn.head(c.head))
        stream_without_end(conn);
    });
    server.start();
    auto h = updater_harness(server);
    Watch watch(temp);
    EXPECT_EQ(install(*h), kTooLarge);
    watch.stop();
    const auto progress = progress_of(*h);
    if (c.refused_before_body) {
      EXPECT_EQ(progress.events, 0u);
      EXPECT_EQ(watch.largest_open, 0u);
    } else {
      // The server never ends the body: the cut is the client's.
      EXPECT_GE(server.body_sent.load(), kCeiling);
      EXPECT_GT(progress.events, 0u);
      EXPECT_LE(progress.bytes, kCeiling);
      // The file is unnamed and held to the ceiling; its space goes with it.
      EXPECT_TRUE(watch.saw_open);
      EXPECT_LE(watch.largest_open, kCeiling + (4u << 20));
    }
    EXPECT_EQ(temp.open_package_bytes(::getpid()), std::nullopt);
    EXPECT_EQ(watch.names_seen, std::vector<std::string>{});
    EXPECT_EQ(temp.package_names(), std::vector<std::string>{});
  }
}

TEST(UpdaterDownload, ATrickleIsCutAtTheLongestDownloadTime) {
  ::signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(up::longest_download(), 30min);
  struct Restore {
    ~Restore() { up::set_longest_download(30min); }
  } restore;
  up::set_longest_download(2s);
  TempFolder temp;
  // Four bytes a second: well above the low-speed limit, far from the end.
  UpdateServer server([](const Connection &c) {
    if (!c.head("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"))
      return;
    while (c.body("x"))
      std::this_thread::sleep_for(250ms);
  });
  server.start();
  auto h = updater_harness(server);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(install(*h), "the update download failed: it did not end within 2 seconds");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_GT(progress_of(*h).events, 0u);
  EXPECT_EQ(temp.package_names(), std::vector<std::string>{});
}

TEST(UpdaterDownload, ThePackageFileHasNoNameDuringOrAfterADownload) {
  ::signal(SIGPIPE, SIG_IGN);
  TempFolder temp;
  // In pieces, so that the watch sees the download under way.
  UpdateServer server([](const Connection &c) {
    if (!c.head("HTTP/1.1 200 OK\r\nContent-Length: 320000\r\n\r\n"))
      return;
    const std::string piece(32000, 'x');
    for (int i = 0; i < 10 && c.body(piece); ++i)
      std::this_thread::sleep_for(50ms);
  });
  server.start();
  auto h = updater_harness(server);
  Watch watch(temp);
  // Downloaded whole, then refused by its signature.
  EXPECT_EQ(install(*h), "the update package's signature is malformed");
  watch.stop();
  EXPECT_EQ(progress_of(*h).bytes, 320000u);
  EXPECT_TRUE(watch.saw_open);
  EXPECT_EQ(watch.names_seen, std::vector<std::string>{});
  EXPECT_EQ(temp.package_names(), std::vector<std::string>{});
  EXPECT_EQ(temp.open_package_bytes(::getpid()), std::nullopt);
}

TEST(UpdaterDownload, AProgramKilledMidDownloadLeavesNoPackage) {
  ::signal(SIGPIPE, SIG_IGN);
  TempFolder temp;
  UpdateServer server([](const Connection &c) {
    if (!c.head("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n"))
      return;
    const std::string piece(1000, 'x');
    while (c.body(piece))
      std::this_thread::sleep_for(50ms);
  });
  // The program is a child that downloads until it is killed. It forks
  // before this case starts a thread (ctest runs each case in a process of
  // its own), so the child inherits no lock held by another thread.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Whatever happens here, this process leaves the test's state to the parent.
    ::close(server.listening_descriptor());
    try {
      auto h = updater_harness(server);
      install(*h);
    } catch (...) {
    }
    ::_exit(0);
  }
  server.start();
  bool downloading = false;
  for (int i = 0; i < 3000 && !downloading; ++i) {
    downloading = server.body_sent > 0 && temp.open_package_bytes(child).has_value();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(downloading);
  EXPECT_EQ(temp.package_names(), std::vector<std::string>{});
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(temp.package_names(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(temp.path));
}

} // namespace
