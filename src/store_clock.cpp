/*
 * Returns the replacement clock when one is installed, else the system clock; millis converts that
 * time with the store's helper.
 */
#include "store_clock.hpp"

#include "store.hpp"

#include <atomic>

namespace store_clock {

namespace {
std::atomic<NowFn> replacement{nullptr};
} // namespace

void set_now(NowFn now) { replacement.store(now); }

TimePoint now() {
  const NowFn fn = replacement.load();
  return fn ? fn() : std::chrono::system_clock::now();
}

std::int64_t millis() { return store::millis_since_epoch(now()); }

} // namespace store_clock
