// Adds the id of the newest message's record, unless present. Rows present
// then hold NULL in it.
#include "lib.hpp"

namespace migration::m20241025_111921_update_column_usersession {

namespace {
class Migration final : public SchemaMigration {
public:
  std::string_view name() const override { return stem_of(__FILE__); }

  void up(SchemaManager &schema) const override {
    if (schema.has_column("user_session", "new_msg_model_id"))
      return;
    schema.add_column("user_session", column("new_msg_model_id", "varchar(256)"));
  }

  void down(SchemaManager &schema) const override { schema.drop_table("user_session"); }
};
} // namespace

std::unique_ptr<SchemaMigration> make() { return std::make_unique<Migration>(); }

} // namespace migration::m20241025_111921_update_column_usersession
