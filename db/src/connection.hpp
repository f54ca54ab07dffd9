// A connection to one SQLite file, its statements and transactions.
//
// Every call here blocks the calling thread (file access, busy waits of up
// to 5 s); the stores run them inside `co_await shell::blocking(...)`.
//
// Thread-safety: a Connection and its Transaction are used by one command at
// a time; hand them between threads only whole, never share them.
#pragma once

#include "error.hpp"
#include "row.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// "name" with inner double quotes doubled; every identifier we write goes
// through it (this is what lets a column be called `order`).
std::string quote_ident(std::string_view name);

using Params = std::vector<Value>;

// A hash for maps keyed by std::string that are looked up by a
// std::string_view without copying it (with std::equal_to<>).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// What a record reads from a column: a text, or an integer (in the range of
// 32 bits for Int32). NULL and other storage classes are neither.
enum class ColumnKind { Text, Integer, Int32 };

// A result row read in place: its values are the engine's own, valid during
// the call that hands the row over only.
class RowView {
public:
  RowView(sqlite3_stmt *stmt, const std::shared_ptr<const std::vector<std::string>> &names)
      : stmt_(stmt), names_(&names) {}

  // Whether column i holds what kinds[i] asks, for every column of `kinds`.
  bool holds(std::span<const ColumnKind> kinds) const;
  // The value of a column that holds(...) found INTEGER or TEXT.
  std::int64_t integer(std::size_t i) const;
  std::string_view text(std::size_t i) const;
  // The row copied, for a reading that names its columns (Row::get).
  Row row() const;

private:
  sqlite3_stmt *stmt_;
  const std::shared_ptr<const std::vector<std::string>> *names_;
};

class Connection {
public:
  static constexpr int kBusyTimeoutMs = 5000;

  // Opens `path` read-write, creating the file when missing (the folder
  // must exist), and reads its header at once so that a file that cannot be
  // used fails here. An empty path gives SQLite's private temporary
  // database. Throws the connection error.
  static Connection open(const std::string &path);

  Connection(Connection &&other) noexcept;
  Connection &operator=(Connection &&other) noexcept;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  ~Connection();

  // Statements are prepared once per connection and kept, by their text,
  // until it closes; each use binds its parameters afresh.

  // A writing statement (insert, update, delete, schema); the number of rows
  // it changed. Throws the execution error.
  std::int64_t execute(std::string_view sql, const Params &params = {});
  // A reading statement; every row it answers. Throws the query error.
  std::vector<Row> query(std::string_view sql, const Params &params = {});
  // Every row the statement answers, handed to `each` one at a time: the
  // row is valid during the call only, so a long result is never held
  // whole. Throws the query error.
  void query_each(std::string_view sql, const Params &params,
                  const std::function<void(const Row &)> &each);
  // The same, each row read in place (RowView): no value is copied.
  void query_views(std::string_view sql, const Params &params,
                   const std::function<void(const RowView &)> &each);
  // The first row, if any.
  std::optional<Row> query_one(std::string_view sql, const Params &params = {});
  // Whether the statement answers a row; nothing is read. Throws the query
  // error.
  bool query_exists(std::string_view sql, const Params &params = {});

  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  sqlite3 *raw() const { return db_; }

private:
  struct Prepared; // a statement and the names of its result columns
  class InUse;     // binds a kept statement and resets it when done
  // Looked up by the statement's text without copying it.
  using PreparedMap =
      std::unordered_map<std::string, std::unique_ptr<Prepared>, TextHash, std::equal_to<>>;
  template <class Fail> InUse use(std::string_view sql, const Params &params, Fail fail);
  // The kept statement of `sql`, prepared when it is not kept yet.
  template <class Fail> PreparedMap::iterator prepare_kept(std::string_view sql, Fail fail);

  explicit Connection(sqlite3 *db);
  void close() noexcept;

  sqlite3 *db_ = nullptr;
  PreparedMap prepared_;
  // The statements used last, compared before the text is hashed: a batch
  // runs a few long statements in turn for every row.
  std::array<PreparedMap::value_type *, 4> recent_{};
};

// BEGIN on construction; ROLLBACK when released without commit(). Opened as
// IMMEDIATE so that a second writer waits (the busy timeout) at BEGIN rather
// than failing when it first writes.
class Transaction {
public:
  explicit Transaction(Connection &conn); // throws the execution error
  Transaction(Transaction &&other) noexcept;
  Transaction &operator=(Transaction &&) = delete;
  Transaction(const Transaction &) = delete;
  ~Transaction();

  Connection &connection() { return *conn_; }
  void commit(); // throws the execution error; the transaction then rolls back
  void rollback();

private:
  Connection *conn_;
  bool open_ = true;
};

} // namespace db
