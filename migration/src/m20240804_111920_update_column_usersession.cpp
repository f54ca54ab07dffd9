// Adds the time of the agent's last reply (Unix seconds), unless present.
#include "lib.hpp"

namespace migration::m20240804_111920_update_column_usersession {

namespace {
class Migration final : public SchemaMigration {
public:
  std::string_view name() const override { return stem_of(__FILE__); }

  void up(SchemaManager &schema) const override {
    if (schema.has_column("user_session", "csim_relpy_time"))
      return;
    schema.add_column("user_session", column("csim_relpy_time", "integer").default_value("0"));
  }

  void down(SchemaManager &schema) const override { schema.drop_table("user_session"); }
};
} // namespace

std::unique_ptr<SchemaMigration> make() { return std::make_unique<Migration>(); }

} // namespace migration::m20240804_111920_update_column_usersession
