// Schema statements as migrations describe them, and the handle the
// migrations run them through.
//
// Schema statements carry their values written into the text (DEFAULT 0)
// and bind nothing; only the column probe binds its names. Every identifier
// is double-quoted.
//
// Thread-safety: a SchemaManager is used by one run on one connection.
#pragma once

#include "connection.hpp"

#include <string>
#include <vector>

namespace migration {

struct ColumnDef {
  std::string name;
  std::string type;                     // declared type, e.g. "varchar(64)"
  std::vector<std::string> constraints; // in writing order: "NOT NULL", "DEFAULT 0", ...

  ColumnDef &not_null() { return add("NOT NULL"); }
  ColumnDef &default_value(const std::string &literal) { return add("DEFAULT " + literal); }
  ColumnDef &primary_key() { return add("PRIMARY KEY"); }
  ColumnDef &auto_increment() { return add("AUTOINCREMENT"); }
  ColumnDef &add(std::string c) {
    constraints.push_back(std::move(c));
    return *this;
  }
  std::string sql() const;
};

inline ColumnDef column(std::string name, std::string type) {
  return {std::move(name), std::move(type), {}};
}

struct UniqueConstraint {
  std::string name;
  std::vector<std::string> columns;
};

struct TableDef {
  std::string name;
  bool if_not_exists = true;
  std::vector<ColumnDef> columns;
  std::vector<UniqueConstraint> uniques;
  std::string sql() const;
};

struct IndexDef {
  std::string name;
  std::string table;
  std::vector<std::string> columns;
  bool unique = false;
  bool if_not_exists = true;
  std::string sql() const;
};

std::string add_column_sql(const std::string &table, const ColumnDef &col);
std::string drop_table_sql(const std::string &table);

class SchemaManager {
public:
  explicit SchemaManager(db::Connection &conn) : conn_(conn) {}

  void create_table(const TableDef &t);
  void add_column(const std::string &table, const ColumnDef &col);
  void create_index(const IndexDef &i);
  void drop_table(const std::string &table);
  // Whether `table` has a column named `column`.
  bool has_column(const std::string &table, const std::string &column);

  db::Connection &connection() { return conn_; }

private:
  db::Connection &conn_;
};

} // namespace migration
