/*
 * Builds store command errors, opens connections with database errors turned into CommandError,
 * and turns time points into epoch milliseconds.
 */
#include "store.hpp"

#include <optional>

namespace store {

CommandError CommandError::io(std::error_code ec) {
  return {Kind::Io, ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
}

CommandError CommandError::clock() {
  return {Kind::Clock, "second time provided was later than self"};
}

db::Connection open_path(const std::string &path) {
  try {
    return db::Connection::open(path);
  } catch (const db::Error &e) {
    throw CommandError(e);
  }
}

core::Task<db::Connection> open_connection(core::AsyncLocked<std::string> &holder) {
  std::optional<db::Connection> conn;
  {
    // The lock guard lives in this inner scope, so it is released once the blocking open has
    // finished and before the connection is returned.
    auto path = co_await holder.lock(); // held until the open has finished
    const std::string p = *path;
    conn.emplace(co_await core::blocking([&] { return open_path(p); }));
  }
  co_return std::move(*conn);
}

std::int64_t millis_since_epoch(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  // A time before the epoch throws the clock error rather than giving negative milliseconds.
  if (since < system_clock::duration::zero())
    throw CommandError::clock();
  return duration_cast<milliseconds>(since).count();
}

} // namespace store
