// What every HTTP client handle of the host is limited to, whoever made it:
// it speaks http and https only (redirects too, where a handle follows them),
// and gives up on a peer that connects or sends nothing for `stall_time()`.
//
// Thread-safety: any thread.
#pragma once

#include <curl/curl.h>

#include <chrono>

namespace shell {

// Applies the limits to a fresh handle; the first failing option's code.
CURLcode limit_http_handle(CURL *handle);

std::chrono::seconds stall_time();
// For tests, which cannot wait the default on a silent peer.
void set_stall_time(std::chrono::seconds time);

} // namespace shell
