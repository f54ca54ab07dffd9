#include "store.hpp"

#include <optional>

namespace store {

CommandError CommandError::io(std::error_code ec) {
  return {Kind::Io, ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
}

CommandError CommandError::clock() {
  return {Kind::Clock, "second time provided was later than self"};
}

shell::AsyncLocked<std::string> &SESSION_DB_PATH() {
  static shell::AsyncLocked<std::string> holder;
  return holder;
}

shell::AsyncLocked<std::string> &MSG_DB_PATH() {
  static shell::AsyncLocked<std::string> holder;
  return holder;
}

db::Connection open_path(const std::string &path) {
  try {
    return db::Connection::open(path);
  } catch (const db::Error &e) {
    throw CommandError(e);
  }
}

shell::Task<db::Connection> open_connection(shell::AsyncLocked<std::string> &holder) {
  std::optional<db::Connection> conn;
  {
    auto path = co_await holder.lock(); // held until the open has finished
    const std::string p = *path;
    conn.emplace(co_await shell::blocking([&] { return open_path(p); }));
  }
  co_return std::move(*conn);
}

std::int64_t millis_since_epoch(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  if (since < system_clock::duration::zero())
    throw CommandError::clock();
  return duration_cast<milliseconds>(since).count();
}

std::int64_t current_time_millis() { return millis_since_epoch(std::chrono::system_clock::now()); }

} // namespace store
