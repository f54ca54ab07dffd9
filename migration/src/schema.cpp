/*
 * Turns the migration descriptions into SQL text and runs each statement through the
 * SchemaManager's connection; has_column is the one query that binds values.
 */
#include "schema.hpp"

#include "error.hpp"

namespace migration {

using db::quote_ident;

// The name, type and constraints are joined by single spaces in writing order: column("star_time",
// "integer").default_value("0") gives "star_time" integer DEFAULT 0, with the name quoted.
std::string ColumnDef::sql() const {
  std::string s = quote_ident(name) + " " + type;
  for (const auto &c : constraints)
    s += " " + c;
  return s;
}

std::string TableDef::sql() const {
  std::string s = "CREATE TABLE ";
  if (if_not_exists)
    s += "IF NOT EXISTS ";
  s += quote_ident(name) + " ( ";
  // first makes sep put a comma before every item but the first, across columns and unique
  // constraints alike.
  bool first = true;
  auto sep = [&] {
    if (!first)
      s += ", ";
    first = false;
  };
  for (const auto &c : columns) {
    sep();
    s += c.sql();
  }
  // Table-level unique constraints follow all columns, e.g. CONSTRAINT "usersession_user_id"
  // UNIQUE ("user_id").
  for (const auto &u : uniques) {
    sep();
    s += "CONSTRAINT " + quote_ident(u.name) + " UNIQUE (";
    for (std::size_t i = 0; i < u.columns.size(); ++i)
      s += (i ? ", " : "") + quote_ident(u.columns[i]);
    s += ")";
  }
  s += " )";
  return s;
}

std::string IndexDef::sql() const {
  std::string s = unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  if (if_not_exists)
    s += "IF NOT EXISTS ";
  s += quote_ident(name) + " ON " + quote_ident(table) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i)
    s += (i ? ", " : "") + quote_ident(columns[i]);
  s += ")";
  return s;
}

std::string add_column_sql(const std::string &table, const ColumnDef &col) {
  return "ALTER TABLE " + quote_ident(table) + " ADD COLUMN " + col.sql();
}

std::string drop_table_sql(const std::string &table) { return "DROP TABLE " + quote_ident(table); }

void SchemaManager::create_table(const TableDef &t) { conn_.execute(t.sql()); }

void SchemaManager::add_column(const std::string &table, const ColumnDef &col) {
  conn_.execute(add_column_sql(table, col));
}

void SchemaManager::create_index(const IndexDef &i) { conn_.execute(i.sql()); }

void SchemaManager::drop_table(const std::string &table) { conn_.execute(drop_table_sql(table)); }

bool SchemaManager::has_column(const std::string &table, const std::string &column) {
  auto row = conn_.query_one(R"(SELECT COUNT(*) > 0 AS "has_column" FROM pragma_table_info(?) )"
                             R"(WHERE "name" = ?)",
                             {table, column});
  if (!row)
    throw db::Error::custom("Failed to check column exists");
  return row->get<bool>("has_column");
}

} // namespace migration
