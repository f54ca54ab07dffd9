/*
 * Runs the schema migrations on one connection. It ensures the bookkeeping table exists and
 * refuses to go on when the file records a version that migration_list no longer contains. It then
 * applies each unrecorded migration in list order and records its name with the time in Unix
 * seconds.
 */
#include "lib.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace migration {

std::vector<std::unique_ptr<SchemaMigration>> migration_list() {
  std::vector<std::unique_ptr<SchemaMigration>> list;
  list.push_back(m20231213_074342_create_usersession_table::make());
  list.push_back(m20240117_053615_update_column_usersession::make());
  list.push_back(m20240804_111920_update_column_usersession::make());
  list.push_back(m20241025_111921_update_column_usersession::make());
  list.push_back(m20241024_111011_create_usermsg_table::make());
  return list;
}

void run_migrations(db::Connection &conn) {
  run_migrations(conn, [] { return std::chrono::system_clock::now(); });
}

void run_migrations(db::Connection &conn, const Clock &clock) {
  const std::string table = db::quote_ident(kBookkeepingTable);
  SchemaManager schema(conn);
  // Built with IF NOT EXISTS, so every run after the first leaves the table as it is.
  schema.create_table(TableDef{std::string(kBookkeepingTable),
                               true,
                               {column("version", "varchar").not_null().primary_key(),
                                column("applied_at", "bigint").not_null()},
                               {}});

  std::set<std::string> recorded;
  for (const auto &row : conn.query("SELECT \"version\", \"applied_at\" FROM " + table))
    recorded.insert(row.get<std::string>("version"));

  const auto list = migration_list();
  std::string missing;
  // Every unknown version is gathered, one message per line, so a single error names them all.
  for (const auto &name : recorded) {
    const bool known =
        std::any_of(list.begin(), list.end(), [&](const auto &m) { return m->name() == name; });
    if (known)
      continue;
    if (!missing.empty())
      missing += '\n';
    missing += "Migration file of version '" + name +
               "' is missing, this migration has been applied but its file is missing";
  }
  if (!missing.empty())
    throw db::Error::custom(missing);

  for (const auto &m : list) {
    const std::string name(m->name());
    // A recorded name is skipped, so a second run on the same file applies nothing.
    if (recorded.count(name))
      continue;
    m->up(schema);
    const auto since = clock().time_since_epoch();
    if (since < std::chrono::system_clock::duration::zero())
      throw db::Error::custom("the system clock reads before the Unix epoch");
    // Seconds are truncated toward zero; a clock reading 1.9 s after the epoch stores 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    conn.execute("INSERT INTO " + table + " (\"version\", \"applied_at\") VALUES (?, ?)",
                 {name, std::int64_t{seconds}});
  }
}

} // namespace migration
