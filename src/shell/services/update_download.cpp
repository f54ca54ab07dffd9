// The update download: transfers with the host's limits (https only, a
// bounded connect, a low-speed limit) and the package's size and time
// bounds; the package file, which never has a name.
#include "shell/services/update_download.hpp"
#include "shell/http_limits.hpp"
#include "shell/services/updater.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>

namespace shell::services::update {

namespace fs = std::filesystem;

namespace {
// The ceiling on one whole package download, in seconds, kept atomic so set_longest_download can
// change it from another thread while a download reads it; the default is 30 * 60 = 1800 seconds.
std::atomic<long long> longest_download_seconds{30 * 60};
} // namespace

// download() reads this once at its start, so a later change only affects later downloads.
std::chrono::seconds longest_download() {
  return std::chrono::seconds(longest_download_seconds.load());
}

void set_longest_download(std::chrono::seconds time) {
  longest_download_seconds.store(time.count());
}

// These mark the named fallback files that PackageFile::make creates and sweep_leftover_packages
// removes, so the two must agree.
constexpr std::string_view kPackagePrefix = "vorlan-update-";
constexpr std::string_view kPackageSuffix = ".pkg";

// Removes matching files from `temp`: the fallback in PackageFile::make keeps a name only between
// its create and its unlink, so a file found here was left by a run that stopped in between. Any
// failure just ends the sweep without an error.
void sweep_leftover_packages(const fs::path &temp) {
  // Every later lookup goes through this folder descriptor, so a rename of the path during the
  // sweep does not redirect the stat and unlink calls.
  const Fd dir(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0)
    return;
  std::vector<std::string> names;
  {
    // fdopendir owns the descriptor it is given and closedir closes it, so it gets a duplicate and
    // `dir` stays open for fstatat and unlinkat below.
    const int fd = ::dup(dir.get());
    DIR *d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
      // When fdopendir fails, the duplicate is still ours to close.
      if (fd >= 0)
        ::close(fd);
      return;
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> closer(d, ::closedir);
    // Names are collected first and removed only after the listing is closed, so no entry is
    // unlinked while readdir walks the same folder.
    while (const dirent *e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      // The length test leaves at least one character between prefix and suffix: with 14 and 4
      // characters, a name needs 19 or more.
      if (name.size() > kPackagePrefix.size() + kPackageSuffix.size() &&
          name.substr(0, kPackagePrefix.size()) == kPackagePrefix &&
          name.substr(name.size() - kPackageSuffix.size()) == kPackageSuffix)
        names.emplace_back(name);
    }
  }
  for (const auto &name : names) {
    struct stat st {};
    // Links are not followed, so only regular files owned by the effective user are removed; a
    // symlink or another user's file with a matching name stays.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
      ::unlinkat(dir.get(), name.c_str(), 0);
  }
}

// ---- the network ------------------------------------------------------------------

namespace {

// The deleter lets every throw after curl_easy_init still release the handle.
struct CurlFree {
  void operator()(CURL *h) const { curl_easy_cleanup(h); }
};

// Every transfer has the host's limits (a bounded connect, a low-speed limit:
// a silent server cannot hold the update for ever) and speaks https only.
std::unique_ptr<CURL, CurlFree> updater_handle(const UpdaterConfig &config, const std::string &url,
                                               char *error) {
  static std::once_flag ready;
  // libcurl's global setup runs once per process, on the first transfer from any thread.
  std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (url.rfind("https://", 0) != 0)
    throw ShellError("update addresses must be https: " + url);
  std::unique_ptr<CURL, CurlFree> h(curl_easy_init());
  if (!h)
    throw ShellError("the HTTP client could not be created");
  CURL *c = h.get();
  // libcurl writes the text of a failure into this buffer, so it must outlive the handle; each
  // caller keeps it on its own stack beside the handle.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (limit_http_handle(c) != CURLE_OK)
    throw ShellError("the HTTP client could not be set up");
  // Both the first request and every redirect are held to https, so a redirect cannot move the
  // transfer to plain http.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Stops libcurl from using signals for its timeouts, which matters when a transfer runs away
  // from the main thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // At most five redirects; a sixth ends the transfer with an error.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // An HTTP status of 400 or above becomes a transfer error, so an error page is never taken for a
  // manifest or a package.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // With no ca_file, libcurl's default trust store is used.
  if (!config.ca_file.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file.c_str());
  return h;
}

void perform(CURL *c, const char *error, const std::string &what) {
  // The message prefers libcurl's detailed buffer text and falls back to the generic text of the
  // code when the buffer stayed empty.
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK)
    throw ShellError(what + ": " + (error[0] ? std::string(error) : curl_easy_strerror(rc)));
}

} // namespace

json fetch_manifest(const UpdaterConfig &config, const std::string &url) {
  // 1 << 20 = 1,048,576 bytes, the largest manifest accepted.
  constexpr std::size_t kMaxManifest = 1 << 20;
  char error[CURL_ERROR_SIZE] = {};
  auto h = updater_handle(config, url, error);
  std::string body;
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(
      h.get(), CURLOPT_WRITEFUNCTION, +[](char *d, std::size_t s, std::size_t n, void *u) {
        auto &b = *static_cast<std::string *>(u);
        // Returning a count other than the one given makes libcurl abort with a write error, so an
        // oversized body fails the check instead of being cut: 1,048,000 bytes held plus a
        // 1,000-byte piece stops here.
        if (b.size() + s * n > kMaxManifest)
          return std::size_t{0};
        b.append(d, s * n);
        return s * n;
      });
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
  perform(h.get(), error, "the update check failed");
  try {
    // A parse error becomes a ShellError, so callers see a single error type.
    return json::parse(body);
  } catch (const json::exception &) {
    throw ShellError("the update manifest is not JSON");
  }
}

namespace {

// The download's file and its coalesced progress events (at most one each
// 100 ms, and the last piece at the end, so the pieces always add up).
struct Download {
  App *app;
  std::string window;
  CURL *curl;
  std::ofstream out;
  // Bytes written but not yet reported in a progress event.
  std::uint64_t pending = 0;
  // Every byte offered by libcurl, counted before the size check, so it also counts the piece that
  // was refused.
  std::uint64_t received = 0;
  bool too_large = false;
  bool too_long = false;
  // Fixed once at the start; the time spent connecting and following redirects counts against it.
  std::chrono::steady_clock::time_point deadline{};
  std::chrono::steady_clock::time_point last{};

  // The first call always reports, because `last` starts at the clock's epoch. Pieces at 0, 40, 90
  // and 130 ms give events at 0 and at 130 ms, the second holding the bytes of three pieces.
  void report(bool final) {
    const auto now = std::chrono::steady_clock::now();
    if (pending == 0 || (!final && now - last < std::chrono::milliseconds(100)))
      return;
    curl_off_t total = -1;
    // libcurl gives -1 when the server named no length; contentLength then stays null.
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    json payload{{"chunkLength", pending}, {"contentLength", nullptr}};
    if (total >= 0)
      payload["contentLength"] = total;
    app->emit_to(window, std::string(kDownloadProgress), payload, window);
    pending = 0;
    last = now;
  }
  static std::size_t on_data(char *d, std::size_t s, std::size_t n, void *user) {
    auto &self = *static_cast<Download *>(user);
    // A server that names no length (or a wrong one) is held to the ceiling too.
    self.received += s * n;
    // The check runs before the write, so nothing past kLargestPackage reaches the file; returning
    // 0 aborts the transfer, and too_large tells download() the reason.
    if (self.received > kLargestPackage) {
      self.too_large = true;
      return 0;
    }
    self.out.write(d, static_cast<std::streamsize>(s * n));
    // A failed stream write also aborts; download() then reports libcurl's write error.
    if (!self.out)
      return 0;
    self.pending += s * n;
    self.report(false);
    return s * n;
  }
  // Called at least once a second, data or not.
  static int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto &self = *static_cast<Download *>(user);
    // A nonzero return aborts the transfer; too_long lets download() name the deadline instead of
    // the abort.
    self.too_long = std::chrono::steady_clock::now() >= self.deadline;
    return self.too_long ? 1 : 0;
  }
};

} // namespace

void download(App &app, const std::string &window, const std::string &url, const fs::path &to) {
  char error[CURL_ERROR_SIZE] = {};
  auto h = updater_handle(app.config().updater, url, error);
  const auto longest = longest_download();
  // Aggregate order fills app, window, curl and out; the file is truncated before any byte
  // arrives.
  Download d{&app, window, h.get(), std::ofstream(to, std::ios::binary | std::ios::trunc)};
  d.deadline = std::chrono::steady_clock::now() + longest;
  if (!d.out)
    throw ShellError("the update download failed: its file could not be written");
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &Download::on_data);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &d);
  // A Content-Length past the ceiling ends the download before its body.
  curl_easy_setopt(h.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kLargestPackage));
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, &Download::on_progress);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &d);
  // Without this, libcurl never calls on_progress and the deadline is never enforced.
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  const CURLcode rc = curl_easy_perform(h.get());
  // Size is tested first, then time, then everything else, so both aborts, which libcurl reports
  // as generic codes, get their own message.
  if (d.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    throw ShellError("the update download failed: the package is larger than " +
                     std::to_string(kLargestPackage >> 20) + " MiB");
  if (d.too_long)
    throw ShellError("the update download failed: it did not end within " +
                     std::to_string(longest.count()) + " seconds");
  if (rc != CURLE_OK)
    throw ShellError("the update download failed: " +
                     (error[0] ? std::string(error) : curl_easy_strerror(rc)));
  // Closing flushes the stream, and a write error during that flush only shows now.
  d.out.close();
  if (!d.out)
    throw ShellError("the update download failed: its file could not be written");
  // The last progress piece is sent only once the file is complete.
  d.report(true);
}

Fd PackageFile::make() {
  const fs::path temp = fs::temp_directory_path();
  sweep_leftover_packages(temp);
  const Fd dir(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // O_TMPFILE opened on "." in the folder creates a file without a name; its data vanishes when
  // its last descriptor closes.
  Fd file(dir.get() < 0 ? -1 : ::openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // A file system without unnamed files: a name, removed at once.
  if (file.get() < 0 && dir.get() >= 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    std::random_device rd;
    // Two random_device draws form the name; O_EXCL with O_NOFOLLOW makes a clash or an existing
    // link fail instead of reusing it.
    const auto name = std::string(kPackagePrefix) + std::to_string(rd()) + std::to_string(rd()) +
                      std::string(kPackageSuffix);
    file = Fd(::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
    // The name is removed at once, so only the descriptor keeps the data; if this unlink fails,
    // the next sweep removes the file.
    if (file.get() >= 0)
      ::unlinkat(dir.get(), name.c_str(), 0);
  }
  if (file.get() < 0)
    throw ShellError("the update download failed: its file could not be made in " + temp.string() +
                     ": " + os_error_text({errno, std::system_category()}));
  return file;
}

} // namespace shell::services::update
