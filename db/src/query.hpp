// Statements built from descriptions: selects with filters and order,
// inserts and updates from change records, deletes by filter. Identifiers
// are always double-quoted and values always bound as parameters.
//
// Thread-safety: builders are plain values; running one needs the
// connection (see connection.hpp).
#pragma once

#include "connection.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

// A change record's entries as the statement builders see them: set (to
// be written), unchanged (the value as read: written by an insert, not by an
// update) or not set (left out).
struct ColumnChange {
  std::string column;
  enum class State { NotSet, Set, Unchanged } state = State::NotSet;
  Value value;
};
using ChangeSet = std::vector<ColumnChange>;

// A condition on one column; a filter is the conjunction of its conditions.
struct Condition {
  enum class Op { Eq, Ne, Lt, Le, Gt, Ge, In, IsNull, IsNotNull };
  std::string column;
  Op op = Op::Eq;
  std::vector<Value> values; // one for the comparisons, any number for In
};
using Filter = std::vector<Condition>;

inline Condition eq(std::string_view column, Value v) {
  return {std::string(column), Condition::Op::Eq, {std::move(v)}};
}
inline Condition in(std::string_view column, std::vector<Value> vs) {
  return {std::string(column), Condition::Op::In, std::move(vs)};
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
