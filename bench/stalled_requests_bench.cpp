// Hostile peers of the pages' HTTP service, as figures:
// - upload_file of a small picture to a healthy loopback server while 0, 200
//   and 600 requests wait on a server that accepts and never answers, beside
//   the curl program sending the same file to the same server;
// - a page's fetch from a healthy loopback server while 0, 200 and 600
//   fetches (each with a 5 s time-out) wait on a silent one, beside the curl
//   program fetching the same address;
// - the host's peak memory (VmHWM) before and after a fetch whose 1 MiB gzip
//   answer inflates to 1 GiB.
// Prints figures; never fails on a time.
#include "lib.hpp"
#include "shell/services/services.hpp"
#include "support/fake_backend.hpp"
#include "support/http_recorder.hpp"
#include "support/peers.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using shell::json;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  return -1;
}

} // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("vorlan-stalled-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string picture = (dir / "pic.png").string();
  std::ofstream(picture) << std::string(200 << 10, 'p');
  testing_support::HttpRecorder server;
  testing_support::Harness h({vorlan::init()});
  shell::services::register_all(*h.app);
  const std::string origin = shell::origin_of(h.app->app_url());
  const json upload = {{"url", server.url()}, {"path", picture}, {"headers", json::object()}};

  // The bare reference: the curl program, same file, same server.
  const std::string curl = "curl -s -o /dev/null -F file=@" + picture + " " + server.url();
  auto t0 = Clock::now();
  if (std::system(curl.c_str()) != 0)
    std::printf("curl failed\n");
  std::printf("curl program, no stalled requests: %.3f s\n", seconds_since(t0));

  const std::string api = server.url("/api/ping");
  t0 = Clock::now();
  if (std::system(("curl -s -o /dev/null " + api).c_str()) != 0)
    std::printf("curl failed\n");
  std::printf("curl program fetching the same address, no stalled requests: %.3f s\n",
              seconds_since(t0));

  int next_id = 1'000'000;
  auto replies_from = [&](int first) {
    int n = 0;
    for (const auto &m : h.backend().sent["main"])
      n += m["kind"] == "reply" && m["id"].is_number() && m["id"].get<int>() >= first;
    return n;
  };
  for (const int stalled : {0, 200, 600}) {
    auto peer = std::make_unique<testing_support::SilentPeer>();
    const int first = next_id;
    for (int i = 0; i < stalled; ++i) {
      const json m = {{"id", next_id++},
                      {"cmd", "shell:http|fetch"},
                      {"args", {{"url", peer->url()}, {"timeout", 5000}}}};
      h.app->handle_page_message("main", origin, m.dump());
    }
    t0 = Clock::now();
    const auto u = h.call("plugin:vorlan|upload_file", upload);
    std::printf("upload_file with %3d stalled requests: %.3f s (%s)\n", stalled, seconds_since(t0),
                u.value.dump().c_str());
    // Sent as the page does and waited for however long it takes.
    const int fetch_id = 900'000 + stalled;
    const json fetch = {{"id", fetch_id}, {"cmd", "shell:http|fetch"}, {"args", {{"url", api}}}};
    t0 = Clock::now();
    h.app->handle_page_message("main", origin, fetch.dump());
    std::string status = "no answer";
    h.backend().pump_until(
        [&] {
          for (const auto &m : h.backend().sent["main"])
            if (m["kind"] == "reply" && m["id"] == fetch_id) {
              status =
                  m["ok"] == true ? "status " + m["value"]["status"].dump() : m["value"].dump();
              return true;
            }
          return false;
        },
        std::chrono::seconds(300));
    std::printf("fetch with %3d stalled requests: %.3f s (%s, %d stalled answered meanwhile)\n",
                stalled, seconds_since(t0), status.c_str(), replies_from(first));
    peer.reset(); // the stalled requests are refused and end
    h.backend().pump_until([&] { return replies_from(first) == stalled; },
                           std::chrono::seconds(300));
  }

  const std::string bomb = testing_support::gzip_of_zeros(1ull << 30);
  testing_support::HttpRecorder bomber([&](std::size_t, const auto &) {
    testing_support::HttpReply reply;
    reply.raw = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                std::to_string(bomb.size()) + "\r\n\r\n" + bomb;
    return reply;
  });
  const long before = peak_kib();
  t0 = Clock::now();
  const auto r = h.call("shell:http|fetch", {{"url", bomber.url("/")}});
  std::printf("gzip answer of %zu bytes inflating to 1 GiB: %.3f s, peak memory %ld MiB before, "
              "%ld MiB after (%s)\n",
              bomb.size(), seconds_since(t0), before / 1024, peak_kib() / 1024,
              r.value.dump().c_str());
  fs::remove_all(dir);
  std::fflush(stdout);
  std::_Exit(0); // requests still queued are not waited for
}
