// Statements built from descriptions: selects with filters and order,
// inserts and updates from change records, deletes by filter. Identifiers
// are always double-quoted and values always bound as parameters.
//
// Thread-safety: builders are plain values; running one needs the
// connection (see connection.hpp).
#pragma once

#include "connection.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

// One column of a change record: set (to be written), unchanged (the value
// as read: written by an insert, not by an update) or not set (left out).
template <class T> class Change {
public:
  enum class State { NotSet, Set, Unchanged };

  Change() = default;
  static Change Set(T v) { return Change(State::Set, std::move(v)); }
  static Change Unchanged(T v) { return Change(State::Unchanged, std::move(v)); }
  static Change NotSet() { return Change(); }

  void set(T v) {
    state_ = State::Set;
    value_ = std::move(v);
  }
  // Hands over the entry and leaves it not set.
  Change take() { return std::exchange(*this, Change()); }
  // A copy, leaving the entry as it is.
  Change peek() const { return *this; }

  State state() const { return state_; }
  bool is_set() const { return state_ == State::Set; }
  bool is_unchanged() const { return state_ == State::Unchanged; }
  bool is_not_set() const { return state_ == State::NotSet; }
  // The value of a set or unchanged entry.
  const std::optional<T> &value() const { return value_; }

private:
  Change(State s, T v) : state_(s), value_(std::move(v)) {}
  State state_ = State::NotSet;
  std::optional<T> value_;
};

// A change record's entries as the statement builders see them.
struct ColumnChange {
  std::string column;
  enum class State { NotSet, Set, Unchanged } state = State::NotSet;
  Value value;
};
using ChangeSet = std::vector<ColumnChange>;

template <class T> ColumnChange column_change(std::string column, const Change<T> &c) {
  ColumnChange out{std::move(column), ColumnChange::State::NotSet, Null{}};
  if (c.is_set())
    out.state = ColumnChange::State::Set;
  else if (c.is_unchanged())
    out.state = ColumnChange::State::Unchanged;
  if (c.value())
    out.value = to_value(*c.value());
  return out;
}

// A condition on one column; a filter is the conjunction of its conditions.
struct Condition {
  enum class Op { Eq, Ne, Lt, Le, Gt, Ge, In, IsNull, IsNotNull };
  std::string column;
  Op op = Op::Eq;
  std::vector<Value> values; // one for the comparisons, any number for In
};
using Filter = std::vector<Condition>;

inline Condition eq(std::string column, Value v) {
  return {std::move(column), Condition::Op::Eq, {std::move(v)}};
}
inline Condition in(std::string column, std::vector<Value> vs) {
  return {std::move(column), Condition::Op::In, std::move(vs)};
}

struct OrderBy {
  std::string column;
  bool descending = false;
};

struct Select {
  std::string table;
  std::vector<std::string> columns; // empty: every column
  Filter where;
  std::vector<OrderBy> order_by;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

// The text and parameters of a built statement.
struct Sql {
  std::string text;
  Params params;
};

Sql build_select(const Select &s);
// Every set or unchanged column, in record order. Several records in one
// statement must name the same columns (else the execution error).
Sql build_insert(const std::string &table, const std::vector<ChangeSet> &records);
// The set columns of the row whose `key` is the key entry's value. A key
// entry that is not set is refused (execution error).
Sql build_update(const std::string &table, const ChangeSet &record, const std::string &key);
Sql build_delete(const std::string &table, const Filter &where);

// The texts of statements that a batch runs once per row: built once, then
// bound from each row's values in the order of `columns` (the key last for
// an update).
std::string insert_text(const std::string &table, std::span<const std::string_view> columns);
std::string update_text(const std::string &table, std::span<const std::string_view> columns,
                        const std::string &key);

// The position of `column` in a record's column list (a build failure when
// it is not there).
template <std::size_t N>
consteval std::size_t column_index(const std::array<std::string_view, N> &columns,
                                   std::string_view column) {
  for (std::size_t i = 0; i < N; ++i)
    if (columns[i] == column)
      return i;
  throw "no such column";
}

std::vector<Row> select(Connection &conn, const Select &s);
std::optional<Row> select_one(Connection &conn, Select s); // LIMIT 1
// Whether the select answers a row (LIMIT 1); nothing is read.
bool exists(Connection &conn, Select s);
// The row id of the (last) inserted row.
std::int64_t insert(Connection &conn, const std::string &table, const ChangeSet &record);
std::int64_t insert_many(Connection &conn, const std::string &table,
                         const std::vector<ChangeSet> &records);
// Writes the set columns of the row found by key; "None of the records are
// updated" when no row has that key. A record with no set column writes
// nothing but still fails when the row is not there.
void update_by_key(Connection &conn, const std::string &table, const ChangeSet &record,
                   const std::string &key);
// The number of rows deleted.
std::int64_t delete_where(Connection &conn, const std::string &table, const Filter &where);

} // namespace db
