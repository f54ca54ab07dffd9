// Creates the agent's session list, one row per customer.
#include "lib.hpp"

namespace migration::m20231213_074342_create_usersession_table {

namespace {
class Migration final : public SchemaMigration {
public:
  std::string_view name() const override { return stem_of(__FILE__); }

  void up(SchemaManager &schema) const override {
    // IF NOT EXISTS leaves an existing table untouched, and the unique constraint
    // usersession_user_id allows at most one row per user_id.
    TableDef t{"user_session", true, {}, {{"usersession_user_id", {"user_id"}}}};
    // The id is declared integer PRIMARY KEY, which in SQLite aliases the rowid, and AUTOINCREMENT
    // keeps ids of deleted rows from being reused. star_time, is_star, csim_relpy_time and
    // new_msg_model_id are added by later migrations, which is why the table holds star_time
    // before is_star.
    t.columns = {
        column("id", "integer").not_null().primary_key().auto_increment(),
        column("user_id", "varchar(64)").not_null(),
        column("user_head_url", "varchar(255)"),
        column("user_nick", "varchar(255)"),
        column("user_user_name", "varchar(255)"),
        column("robot_id", "varchar(255)"),
        column("robot_user_name", "varchar(255)"),
        column("robot_nick", "varchar(255)"),
        column("robot_robot_type", "integer"),
        column("robot_head_url", "varchar(512)"),
        column("session_order", "integer"),
        column("new_msg_type", "integer"),
        column("new_msg_content", "varchar"),
        column("new_msg_time", "integer"),
        column("update_time", "integer"),
    };
    schema.create_table(t);
  }

  // Going down drops the whole table with all its rows.
  void down(SchemaManager &schema) const override { schema.drop_table("user_session"); }
};
} // namespace

std::unique_ptr<SchemaMigration> make() { return std::make_unique<Migration>(); }

} // namespace migration::m20231213_074342_create_usersession_table
