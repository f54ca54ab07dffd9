// The clock that stamps the two database stores' rows.
//
// It is the system clock unless a replacement is installed; the tests put
// rows at exact ages with it (a store's seven-day cut-off, stamps before the
// epoch).
// Thread-safety: now() and set_now() may be called from any thread; a
// replacement must itself be safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>

namespace store_clock {

using TimePoint = std::chrono::system_clock::time_point;
using NowFn = TimePoint (*)();

// Installs `now` as the stores' clock; nullptr restores the system clock.
void set_now(NowFn now);
TimePoint now();
// Milliseconds since the Unix epoch by now(); the clock error of the store
// commands when it reads before the epoch.
std::int64_t millis();

} // namespace store_clock
