/*
 * Turns descriptions of selects, inserts, updates and deletes into SQL text with a parallel
 * parameter list, then runs them on a Connection. Every identifier passes through quote_ident.
 * Every value becomes a ? placeholder whose parameter is appended in the order the placeholder is
 * written, which keeps binding positions aligned. The run helpers build the Sql, hand it to
 * execute or a query call, and turn an update that reaches no row into the not-updated error.
 */
#include "query.hpp"

namespace db {

namespace {

void append_where(Sql &sql, const Filter &where) {
  for (std::size_t i = 0; i < where.size(); ++i) {
    const Condition &c = where[i];
    // Conditions are joined with AND. An empty filter adds no WHERE at all, so a delete with one
    // removes every row of the table.
    sql.text += i == 0 ? " WHERE " : " AND ";
    sql.text += quote_ident(c.column);
    // A comparison needs exactly one value; a condition with none or several throws rather than
    // writing the statement.
    auto one = [&](const char *op) {
      if (c.values.size() != 1)
        throw Error::query("condition on " + quote_ident(c.column) + " needs one value");
      sql.text += op;
      sql.text += '?';
      sql.params.push_back(c.values.front());
    };
    switch (c.op) {
    case Condition::Op::Eq:
      one(" = ");
      break;
    case Condition::Op::Ne:
      one(" <> ");
      break;
    case Condition::Op::Lt:
      one(" < ");
      break;
    case Condition::Op::Le:
      one(" <= ");
      break;
    case Condition::Op::Gt:
      one(" > ");
      break;
    case Condition::Op::Ge:
      one(" >= ");
      break;
    // Each value gets its own placeholder: three values write IN (?, ?, ?) and append three
    // parameters.
    case Condition::Op::In:
      sql.text += " IN (";
      for (std::size_t k = 0; k < c.values.size(); ++k) {
        sql.text += k ? ", ?" : "?";
        sql.params.push_back(c.values[k]);
      }
      sql.text += ')';
      break;
    // The null tests take no parameter, so any values in the condition are ignored.
    case Condition::Op::IsNull:
      sql.text += " IS NULL";
      break;
    case Condition::Op::IsNotNull:
      sql.text += " IS NOT NULL";
      break;
    }
  }
}

// Unchanged entries count too, since an insert writes a value as it was read.
bool written_by_insert(const ColumnChange &c) { return c.state != ColumnChange::State::NotSet; }

// "INSERT INTO "t" ("a", "b") VALUES "
std::string insert_head(const std::string &table, std::span<const std::string_view> columns) {
  std::string text = "INSERT INTO " + quote_ident(table) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i)
    text += (i ? ", " : "") + quote_ident(columns[i]);
  return text + ") VALUES ";
}

// "UPDATE "t" SET "a" = ?, "b" = ?"
std::string update_head(const std::string &table, std::span<const std::string_view> columns) {
  std::string text = "UPDATE " + quote_ident(table) + " SET ";
  for (std::size_t i = 0; i < columns.size(); ++i)
    text += (i ? ", " : "") + quote_ident(columns[i]) + " = ?";
  return text;
}

} // namespace

Sql build_select(const Select &s) {
  Sql sql;
  sql.text = "SELECT ";
  if (s.columns.empty()) {
    sql.text += '*';
  } else {
    for (std::size_t i = 0; i < s.columns.size(); ++i) {
      if (i)
        sql.text += ", ";
      sql.text += quote_ident(s.columns[i]);
    }
  }
  sql.text += " FROM " + quote_ident(s.table);
  append_where(sql, s.where);
  for (std::size_t i = 0; i < s.order_by.size(); ++i) {
    sql.text += i == 0 ? " ORDER BY " : ", ";
    sql.text += quote_ident(s.order_by[i].column);
    sql.text += s.order_by[i].descending ? " DESC" : " ASC";
  }
  // SQLite accepts OFFSET only after LIMIT, so an offset alone is written with LIMIT -1, which
  // means no limit. Offset 20 gives LIMIT ? OFFSET ? with -1 and 20.
  if (s.limit || s.offset) {
    sql.text += " LIMIT ?";
    sql.params.emplace_back(std::in_place_type<std::int64_t>, s.limit.value_or(-1));
  }
  if (s.offset) {
    sql.text += " OFFSET ?";
    sql.params.emplace_back(std::in_place_type<std::int64_t>, *s.offset);
  }
  return sql;
}

Sql build_insert(const std::string &table, const std::vector<ChangeSet> &records) {
  if (records.empty())
    throw Error::execution("an insert needs at least one record");
  std::vector<std::string_view> columns;
  // The first record fixes the column list for the whole statement.
  for (const auto &c : records.front())
    if (written_by_insert(c))
      columns.push_back(c.column);
  Sql sql;
  // With no written column, the row takes every column's defaults. The DEFAULT VALUES form inserts
  // a single row, hence only one record is allowed.
  if (columns.empty()) {
    if (records.size() != 1)
      throw Error::execution("records of one insert must name the same columns");
    sql.text = "INSERT INTO " + quote_ident(table) + " DEFAULT VALUES";
    return sql;
  }
  sql.text = insert_head(table, columns);
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::vector<std::string_view> named;
    sql.text += r ? ", (" : "(";
    for (const auto &c : records[r]) {
      if (!written_by_insert(c))
        continue;
      named.push_back(c.column);
      sql.text += named.size() > 1 ? ", ?" : "?";
      sql.params.push_back(c.value);
    }
    // The comparison is order-sensitive: a record naming b then a differs from one naming a then
    // b, since its values would bind to the wrong columns.
    if (named != columns)
      throw Error::execution("records of one insert must name the same columns");
    sql.text += ')';
  }
  return sql;
}

Sql build_update(const std::string &table, const ChangeSet &record, const std::string &key) {
  const ColumnChange *key_entry = nullptr;
  // The loop has no break, so the last entry named after the key wins when a record repeats it.
  for (const auto &c : record)
    if (c.column == key)
      key_entry = &c;
  if (!key_entry || key_entry->state == ColumnChange::State::NotSet)
    throw Error::execution("an update needs the key column " + quote_ident(key) + " set");
  std::vector<std::string_view> columns;
  Sql sql;
  for (const auto &c : record) {
    // Unchanged entries are left out, so an update writes only what was changed.
    if (c.column == key || c.state != ColumnChange::State::Set)
      continue;
    columns.push_back(c.column);
    sql.params.push_back(c.value);
  }
  // An empty Sql tells update_by_key there is nothing to assign.
  if (columns.empty())
    return {};
  sql.text = update_head(table, columns) + " WHERE " + quote_ident(key) + " = ?";
  // The key's value goes last to match the placeholder in the WHERE clause.
  sql.params.push_back(key_entry->value);
  return sql;
}

Sql build_delete(const std::string &table, const Filter &where) {
  Sql sql;
  sql.text = "DELETE FROM " + quote_ident(table);
  append_where(sql, where);
  return sql;
}

std::string insert_text(const std::string &table, std::span<const std::string_view> columns) {
  std::string text = insert_head(table, columns) + "(";
  for (std::size_t i = 0; i < columns.size(); ++i)
    text += i ? ", ?" : "?";
  return text + ")";
}

std::string update_text(const std::string &table, std::span<const std::string_view> columns,
                        const std::string &key) {
  return update_head(table, columns) + " WHERE " + quote_ident(key) + " = ?";
}

std::vector<Row> select(Connection &conn, const Select &s) {
  const Sql sql = build_select(s);
  return conn.query(sql.text, sql.params);
}

std::optional<Row> select_one(Connection &conn, Select s) {
  // s is taken by value, so capping it at one row leaves the caller's Select untouched.
  s.limit = 1;
  const Sql sql = build_select(s);
  return conn.query_one(sql.text, sql.params);
}

bool exists(Connection &conn, Select s) {
  s.limit = 1;
  const Sql sql = build_select(s);
  return conn.query_exists(sql.text, sql.params);
}

std::int64_t insert(Connection &conn, const std::string &table, const ChangeSet &record) {
  return insert_many(conn, table, {record});
}

std::int64_t insert_many(Connection &conn, const std::string &table,
                         const std::vector<ChangeSet> &records) {
  const Sql sql = build_insert(table, records);
  conn.execute(sql.text, sql.params);
  // For a multi-row insert this is the row id of the last row inserted.
  return conn.last_insert_rowid();
}

void update_by_key(Connection &conn, const std::string &table, const ChangeSet &record,
                   const std::string &key) {
  const Sql sql = build_update(table, record, key);
  if (sql.text.empty()) {
    // Nothing to assign: only tell whether the row is there.
    const ColumnChange *k = nullptr;
    for (const auto &c : record)
      if (c.column == key)
        k = &c;
    // k is found here because build_update has already thrown when the key was absent or not set.
    // The probe reads only the key column.
    Select probe{table, {key}, {eq(key, k->value)}, {}, {}, {}};
    if (!select_one(conn, probe))
      throw Error::not_updated();
    return;
  }
  // SQLite counts the rows the WHERE matched even when the new values equal the old ones, so zero
  // means no row has the key.
  if (conn.execute(sql.text, sql.params) == 0)
    throw Error::not_updated();
}

std::int64_t delete_where(Connection &conn, const std::string &table, const Filter &where) {
  const Sql sql = build_delete(table, where);
  return conn.execute(sql.text, sql.params);
}

} // namespace db
