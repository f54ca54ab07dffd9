/*
 * Binds user_session's Model, UpdateNewMsg and Recorded to the JSON form with PascalCase keys,
 * routing every reader and writer through the generic entities routines.
 */
#include "user_session.hpp"

#include "json_record.hpp"

// These take the default codec for every field, so unlike user_msg's Model their 64-bit fields are
// not swapped to decimal strings.
template <> struct entities::JsonForm<user_session::Model> : entities::PascalKeys {};
template <> struct entities::JsonForm<user_session::UpdateNewMsg> : entities::PascalKeys {};
template <> struct entities::JsonForm<user_session::Recorded> : entities::PascalKeys {};

namespace user_session {

using core::json;

json to_json(const Model &m) { return entities::write_json(m); }
json to_json(const std::vector<Model> &list) { return entities::write_json(list); }
json to_json(const Recorded &r) { return entities::write_json(r); }

Model read_json(const json &v) { return entities::read_json<Model>(v, "struct Model"); }

core::TextList<Model> read_list(core::PaddedText args, std::string_view key) {
  return entities::read_text_list(args, key, entities::fields<Model>());
}

UpdateNewMsg read_update_new_msg(const json &v) {
  return entities::read_json<UpdateNewMsg>(v, "struct UpdateNewMsg");
}

} // namespace user_session

namespace core {
// Each element is read with read_json.
std::vector<user_session::Model> Reader<std::vector<user_session::Model>>::read(const json &v) {
  return entities::read_json_list(v, user_session::read_json);
}
} // namespace core
