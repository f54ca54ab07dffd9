/*
 * Keeps the host-wide stall and whole-request limits in atomics and applies the stall limit to a
 * libcurl easy handle, together with an http/https-only protocol rule.
 */
#include "shell/http_limits.hpp"

#include <atomic>

namespace shell {

namespace {
// The defaults are 30 seconds of silence and 120,000 ms, that is two minutes, for a whole request.
// Atomics let the setters run while other threads read.
std::atomic<long> stall_seconds{30};
std::atomic<long long> longest_request_ms{120'000};
} // namespace

std::chrono::milliseconds longest_request_time() {
  return std::chrono::milliseconds(longest_request_ms.load());
}

void set_longest_request_time(std::chrono::milliseconds time) {
  longest_request_ms.store(time.count());
}

std::chrono::seconds stall_time() { return std::chrono::seconds(stall_seconds.load()); }

void set_stall_time(std::chrono::seconds time) {
  stall_seconds.store(static_cast<long>(time.count()));
}

CURLcode limit_http_handle(CURL *handle) {
  // The value is read once, so the connect time-out and the low-speed time agree even if
  // set_stall_time runs in the meantime.
  const long stall = stall_seconds.load();
  // The list is built first, so every option is set before any result is checked. The first non-OK
  // code in list order is returned.
  for (const CURLcode rc : {
           curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"),
           curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
           curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, stall),
           // Less than a byte a second over the stall time counts as silence.
           curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L),
           curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall),
       })
    if (rc != CURLE_OK)
      return rc;
  return CURLE_OK;
}

} // namespace shell
