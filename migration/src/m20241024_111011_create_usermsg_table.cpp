// Creates the stored chat messages and the index the store fetches a
// customer's messages by. Runs last although its name is older.
#include "lib.hpp"

namespace migration::m20241024_111011_create_usermsg_table {

namespace {
class Migration final : public SchemaMigration {
public:
  std::string_view name() const override { return stem_of(__FILE__); }

  void up(SchemaManager &schema) const override {
    // Created IF NOT EXISTS, with no unique constraint.
    TableDef t{"user_msg", true, {}, {}};
    // The id is declared bigint, not integer, so it is no alias of SQLite's rowid and has no
    // AUTOINCREMENT: each row's id comes from the record. The column named order is an SQL keyword
    // and works only because every identifier is double-quoted.
    t.columns = {
        column("id", "bigint").not_null().primary_key(),
        column("user_id", "bigint").not_null(),
        column("user_head_url", "varchar(255)"),
        column("user_nick", "varchar(255)"),
        column("user_user_name", "varchar(255)"),
        column("robot_id", "varchar(255)"),
        column("robot_user_name", "varchar(255)"),
        column("robot_nick", "varchar(255)"),
        column("robot_robot_type", "integer"),
        column("robot_head_url", "varchar(256)"),
        column("qd_user_id", "bigint"),
        column("msg_id", "varchar(128)"),
        column("msg_type", "integer"),
        column("message", "text"),
        column("analysis_message", "text"),
        column("is_robot_send", "boolean"),
        column("other", "text"),
        column("send_date_time", "bigint"),
        column("order", "integer"),
        column("is_revoke", "boolean"),
        column("create_time", "bigint"),
        column("sequence", "integer"),
        column("qoute", "text"),
        column("add_time", "bigint"),
    };
    schema.create_table(t);
    // A non-unique index on user_id, created IF NOT EXISTS, so many messages may share one
    // customer.
    schema.create_index(IndexDef{"msg_user_id", "user_msg", {"user_id"}, false, true});
  }

  // Drops the messages table and, with it, its index.
  void down(SchemaManager &schema) const override { schema.drop_table("user_msg"); }
};
} // namespace

std::unique_ptr<SchemaMigration> make() { return std::make_unique<Migration>(); }

} // namespace migration::m20241024_111011_create_usermsg_table
