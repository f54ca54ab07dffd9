// Adds the star flag and its time to the session list. Not guarded: a table
// that already has either column refuses the step.
#include "lib.hpp"

namespace migration::m20240117_053615_update_column_usersession {

namespace {
class Migration final : public SchemaMigration {
public:
  std::string_view name() const override { return stem_of(__FILE__); }

  void up(SchemaManager &schema) const override {
    schema.add_column("user_session", column("star_time", "integer").default_value("0"));
    schema.add_column("user_session", column("is_star", "boolean").not_null().default_value("0"));
  }

  void down(SchemaManager &schema) const override { schema.drop_table("user_session"); }
};
} // namespace

std::unique_ptr<SchemaMigration> make() { return std::make_unique<Migration>(); }

} // namespace migration::m20240117_053615_update_column_usersession
