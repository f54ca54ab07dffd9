// What the two database stores share: opening a command's own connection to
// the path a holder keeps, the millisecond clock, and the error every store
// command fails with.
//
// Thread-safety: a holder's lock is held only while the path is read or
// replaced and while a connection opens, never while statements run.
#pragma once

#include "connection.hpp"
#include "error.hpp"
#include "query.hpp"
#include "row.hpp"

#include "core/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

namespace store {

// The failure of a store command; what() is the reply text: the inner
// error's own text, with no prefix of ours.
class CommandError : public std::runtime_error {
public:
  enum class Kind { Io, Database, Clock };

  explicit CommandError(const db::Error &e) : std::runtime_error(e.what()), kind_(Kind::Database) {}
  static CommandError io(std::error_code ec);
  static CommandError clock();

  Kind kind() const noexcept { return kind_; }

private:
  CommandError(Kind kind, const std::string &text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

// Opens a connection to the path in `holder`, holding its lock until the
// open has finished. Fails with CommandError (database case,
// "Connection Error: ...").
core::Task<db::Connection> open_connection(core::AsyncLocked<std::string> &holder);

// Opens a connection to `path`; fails with CommandError as open_connection.
db::Connection open_path(const std::string &path);

// Runs fn(conn) on the blocking pool with a connection of its own to the
// path in `holder`: the open and the work share one trip to the pool, and the
// path's lock is held until the open has finished.
template <class F>
auto run_with_connection(core::AsyncLocked<std::string> &holder, F fn)
    -> core::Task<std::invoke_result_t<F &, db::Connection &>> {
  auto path = co_await holder.lock();
  co_return co_await core::blocking([&] {
    std::optional<db::Connection> conn;
    try {
      conn.emplace(open_path(*path));
    } catch (...) {
      path.release();
      throw;
    }
    path.release();
    return fn(*conn);
  });
}

// The records of a batch are looked up and written this many at a time.
inline constexpr std::size_t kBatchChunk = 256;

// f(std::span<const T>) for up to `size` elements of `list` at a time, in order.
template <class T, class F> void each_chunk(const std::vector<T> &list, std::size_t size, F f) {
  for (std::size_t at = 0; at < list.size(); at += size)
    f(std::span<const T>(list).subspan(at, std::min(size, list.size() - at)));
}

// Milliseconds since the Unix epoch (sub-second part truncated); the clock
// error when `t` is before the epoch.
std::int64_t millis_since_epoch(std::chrono::system_clock::time_point t);

// Runs database work and reports its failures as the command's error.
template <class F> auto guarded(F &&fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const db::Error &e) {
    throw CommandError(e);
  }
}

// A select of whole rows (every column, in the row type's order).
template <class Columns>
db::Select select_rows(const std::string &table, const Columns &columns, db::Filter where) {
  return {table, {columns.begin(), columns.end()}, std::move(where), {}, {}, {}};
}

// Whether the row with a given key is there, for the read-back of every row
// of a batch; the statement's text is built once.
class KeyProbe {
public:
  KeyProbe(const std::string &table, const std::string &key)
      : sql_(db::build_select({table, {key}, {db::eq(key, db::Null{})}, {}, 1, {}})) {}
  bool operator()(db::Connection &conn, db::Value key) const {
    db::Params params = sql_.params; // the key, then the limit
    params.front() = std::move(key);
    return conn.query_exists(sql_.text, params);
  }

private:
  db::Sql sql_;
};

} // namespace store
