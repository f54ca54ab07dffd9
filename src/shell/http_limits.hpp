// What every HTTP client handle of the host is limited to, whoever made it:
// it speaks http and https only (redirects too, where a handle follows them),
// and gives up on a peer that connects or sends nothing for `stall_time()`.
//
// Thread-safety: any thread.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>

namespace shell {

// The largest answer body taken in, as decoded (a small gzip body can
// inflate to gigabytes; libcurl itself refuses more than 300 KB of headers).
// The size of App::kLargestPageMessage: a session list of 50,000 customers
// (some 17 MB) arrives, and the page's batch write of its rows that follows
// (some 27 MB) still fits the bridge. A reply that grows past what the
// bridge carries becomes the bridge's error, so a page gets the answer or an
// error either way.
inline constexpr std::size_t kLargestAnswer = 64u << 20;

// Applies the limits to a fresh handle; the first failing option's code.
CURLcode limit_http_handle(CURL *handle);

std::chrono::seconds stall_time();
// For tests, which cannot wait the default on a silent peer.
void set_stall_time(std::chrono::seconds time);

// The longest a page's request may take from start to end, whatever
// time-out it asks for: a peer that trickles a byte a second is not silent,
// and only this ends it.
std::chrono::milliseconds longest_request_time();
// For tests, which cannot wait the default.
void set_longest_request_time(std::chrono::milliseconds time);

} // namespace shell
