// The ordered schema migrations of every database file and their runner.
//
// Thread-safety: run_migrations uses only the connection it is given; two
// runs on one file are ordered by SQLite's file locking alone.
#pragma once

#include "schema.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace migration {

class SchemaMigration {
public:
  virtual ~SchemaMigration() = default;
  // The key under which a file records the migration: its source file's stem.
  virtual std::string_view name() const = 0;
  // Each throws the database error of the first statement that failed.
  virtual void up(SchemaManager &schema) const = 0;
  virtual void down(SchemaManager &schema) const = 0;
};

// "m20231213_074342_create_usersession_table" from that file's __FILE__.
constexpr std::string_view stem_of(std::string_view file) {
  const auto slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  return file.substr(0, file.find('.'));
}

// One factory per migration file.
namespace m20231213_074342_create_usersession_table {
std::unique_ptr<SchemaMigration> make();
}
namespace m20240117_053615_update_column_usersession {
std::unique_ptr<SchemaMigration> make();
}
namespace m20240804_111920_update_column_usersession {
std::unique_ptr<SchemaMigration> make();
}
namespace m20241025_111921_update_column_usersession {
std::unique_ptr<SchemaMigration> make();
}
namespace m20241024_111011_create_usermsg_table {
std::unique_ptr<SchemaMigration> make();
}

// The five migrations in the order of application (not the order of their
// names: the fourth is dated after the fifth).
std::vector<std::unique_ptr<SchemaMigration>> migration_list();

// The table in which every file records its applied migrations.
inline constexpr std::string_view kBookkeepingTable = "schema_migrations";

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Applies, in list order, every migration of migration_list that the file
// has not recorded, recording each after its forward step. No transaction
// encloses the run. Throws the database error that stopped it.
void run_migrations(db::Connection &conn);
// The same with the clock that stamps `applied_at`.
void run_migrations(db::Connection &conn, const Clock &clock);

} // namespace migration
