// fragment_upload_file of a 256 MiB file to a loopback server, beside the
// curl program sending the same bytes as the same 1 MiB multipart requests
// to the same server. Prints figures; never fails on a time.
#include "lib.hpp"
#include "support/fake_backend.hpp"
#include "support/http_recorder.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using shell::json;

namespace {

// 256 MiB in 1 MiB parts: 256 parts, for both the host and curl.
constexpr std::uint64_t kFileSize = 256ULL << 20;
constexpr std::uint64_t kPart = 1 << 20;

// Peak resident size from getrusage; on Linux ru_maxrss is in kilobytes, and RUSAGE_CHILDREN gives
// the largest waited-for child.
long peak_rss_kib(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return ru.ru_maxrss;
}

// Bytes over seconds in MiB: 256 MiB in 4 s gives 64 MiB/s.
double mib_per_s(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / (1 << 20) / seconds;
}

} // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("vorlan-upload-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "big.bin";
  {
    // A fixed seed gives random bytes that compress poorly and are the same in every run; each 1
    // MiB block is filled 8 bytes at a time.
    std::mt19937_64 gen(42);
    std::string block(kPart, '\0');
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t i = 0; i < kFileSize / kPart; ++i) {
      for (std::size_t k = 0; k + 8 <= block.size(); k += 8) {
        const auto v = gen();
        std::memcpy(block.data() + k, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  testing_support::HttpRecorder server({}, /*keep_bodies=*/false);

  // ---- the host command --------------------------------------------------
  testing_support::Harness h({vorlan::init()});
  // Taken before the upload so the printed pair shows how far the command raised the process peak.
  const long rss_before = peak_rss_kib(RUSAGE_SELF);
  std::optional<shell::CommandReply> reply;
  const auto start = std::chrono::steady_clock::now();
  h.app->dispatch(
      "main", "plugin:vorlan|fragment_upload_file",
      {{"id", 1}, {"url", server.url()}, {"filePath", file.string()}, {"headers", json::object()}},
      [&](shell::CommandReply r) {
        // Handed over on the loop, where the harness waits.
        h.backend().post([&reply, r] { reply = r; });
      });
  // The loop is pumped until the posted reply arrives, for at most ten minutes.
  h.backend().pump_until([&] { return reply.has_value(); }, std::chrono::minutes(10));
  const double host_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long rss_after = peak_rss_kib(RUSAGE_SELF);
  // Counts the events the command sent to the page during the upload.
  std::size_t events = 0;
  for (const auto &m : h.backend().sent["main"])
    events += m["kind"] == "event";
  const auto host_requests = server.count();
  const auto host_bytes = server.body_bytes();
  if (!reply || !reply->ok)
    std::printf("fragment_upload_file failed: %s\n",
                reply ? reply->value.dump().c_str() : "no reply");
  std::printf("fragment_upload_file: %s, %zu requests, %zu events, %.2f s, %.1f MiB/s of file\n",
              reply && reply->ok ? "answered null" : "FAILED", host_requests, events, host_s,
              mib_per_s(kFileSize, host_s));
  std::printf("  request bodies %.1f MiB; peak RSS of the process %ld KiB before, %ld KiB after "
              "(server and harness included)\n",
              static_cast<double>(host_bytes) / (1 << 20), rss_before, rss_after);

  // ---- curl, the same parts --------------------------------------------------
  std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "-H", "Expect:"};
  // Each part is copied into its own file so curl sends the same 1 MiB bytes; with n = 3 the
  // fields read Start 3145728 and End 4194304.
  for (std::uint64_t n = 0; n < kFileSize / kPart; ++n) {
    const fs::path part = dir / ("part" + std::to_string(n));
    {
      std::ifstream in(file, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(n * kPart));
      std::string bytes(kPart, '\0');
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      std::ofstream(part, std::ios::binary) << bytes;
    }
    // --next starts a new request whose options must be given again, so every part repeats them.
    if (n > 0) {
      args.push_back("--next");
      for (const char *a : {"-s", "-o", "/dev/null", "-H", "Expect:"})
        args.push_back(a);
    }
    const std::pair<const char *, std::string> fields[] = {
        {"Filename", "big.bin"},
        {"PartNumber", std::to_string(n)},
        {"Chunks", std::to_string(kFileSize / kPart)},
        {"Start", std::to_string(n * kPart)},
        {"End", std::to_string((n + 1) * kPart)},
        {"Total", std::to_string(kFileSize)},
        {"Size", std::to_string(kPart)},
    };
    for (const auto &[name, value] : fields) {
      args.push_back("-F");
      args.push_back(std::string(name) + "=" + value);
    }
    args.push_back("-F");
    args.push_back("file=@" + part.string() + ";filename=big.bin");
    args.push_back(server.url());
  }
  // The pointers point into args, which must stay alive until execvp.
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // Counters taken before curl, so its requests and bytes are told apart from the host's.
  const auto before = server.count();
  const auto bytes_before = server.body_bytes();
  const auto curl_start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // A child whose execvp fails exits with 127 and does not run the parent's code.
    execvp("curl", argv.data());
    _exit(127);
  }
  int status = 0;
  // Waiting for curl also makes its usage count under RUSAGE_CHILDREN.
  waitpid(pid, &status, 0);
  const double curl_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - curl_start).count();
  std::printf("curl (one process, --next per part): exit %d, %zu requests, %.2f s, %.1f MiB/s of "
              "file\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, server.count() - before, curl_s,
              mib_per_s(kFileSize, curl_s));
  std::printf("  request bodies %.1f MiB; peak RSS of curl %ld KiB\n",
              static_cast<double>(server.body_bytes() - bytes_before) / (1 << 20),
              peak_rss_kib(RUSAGE_CHILDREN));
  std::printf("  (curl gives its file part a content type of its own; the bytes are the same)\n");
  // A figure above 1 means the host command took longer than curl.
  std::printf("host / curl time: %.2f\n", host_s / curl_s);
  fs::remove_all(dir);
  return 0;
}
