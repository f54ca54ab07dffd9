// One row of `user_session`: a customer conversation in the agent's list.
//
// Rows are read and written by column name, never by position (the table
// holds `star_time` before `is_star`; the record the other way round). The
// description below is the one list of the fields: columns, kinds, change
// record and JSON form (PascalCase keys in field order) come from it.
// Thread-safety: plain values.
#pragma once

#include "record.hpp"

#include "core/json_read.hpp"
#include "core/text_list.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace user_session {

inline constexpr std::string_view kTable = "user_session";

struct Model {
  std::int32_t id = 0;
  std::string user_id;
  std::string user_head_url;
  std::string user_nick;
  std::string user_user_name;
  std::string robot_id;
  std::string robot_user_name;
  std::string robot_nick;
  std::int32_t robot_robot_type = 0;
  std::string robot_head_url;
  std::int64_t session_order = 0;
  std::int32_t new_msg_type = 0;
  std::string new_msg_content;
  std::int64_t new_msg_time = 0;
  std::int64_t update_time = 0;
  bool is_star = false;
  std::int64_t star_time = 0;
  std::int32_t csim_relpy_time = 0;
  std::string new_msg_model_id;

  bool operator==(const Model &) const = default;

  // The empty record: id 0, texts empty, numbers 0, not starred.
  static Model default_() { return {}; }
};
BOOST_DESCRIBE_STRUCT(Model, (),
                      (id, user_id, user_head_url, user_nick, user_user_name, robot_id,
                       robot_user_name, robot_nick, robot_robot_type, robot_head_url, session_order,
                       new_msg_type, new_msg_content, new_msg_time, update_time, is_star, star_time,
                       csim_relpy_time, new_msg_model_id))

inline constexpr std::string_view kPrimaryKey = entities::column<&Model::id>;

// Per-column change record (entities::Changes).
using SessionUpdate = entities::Changes<Model>;

// The new-message summary the pages hand to update_msg.
struct UpdateNewMsg {
  std::string user_id;
  std::int32_t new_msg_type = 0;
  std::string new_msg_content;
  std::int64_t new_msg_time = 0;
  std::int64_t session_order = 0;
  bool operator==(const UpdateNewMsg &) const = default;
};
BOOST_DESCRIBE_STRUCT(UpdateNewMsg, (),
                      (user_id, new_msg_type, new_msg_content, new_msg_time, session_order))

// What the agent recorded of a stored customer, which a pulled customer's
// new row must keep: a few columns of a row.
struct Recorded {
  std::string user_id;
  bool is_star = false;
  std::int64_t star_time = 0;
  std::int32_t csim_relpy_time = 0;
};
BOOST_DESCRIBE_STRUCT(Recorded, (), (user_id, is_star, star_time, csim_relpy_time))
static_assert(entities::columns_within<Recorded, Model>());

// The record as the pages see it: PascalCase keys in field order.
core::json to_json(const Model &m);
core::json to_json(const std::vector<Model> &list);
core::json to_json(const Recorded &r);

Model read_json(const core::json &v);
// The member `key` of an arguments object's text, a list of records
// (entities::read_text_list).
core::TextList<Model> read_list(core::PaddedText args, std::string_view key);
UpdateNewMsg read_update_new_msg(const core::json &v);

} // namespace user_session

namespace core {
template <> struct Reader<user_session::Model> {
  static user_session::Model read(const json &v) { return user_session::read_json(v); }
};
template <> struct Reader<std::vector<user_session::Model>> {
  static std::vector<user_session::Model> read(const json &v);
};
template <> struct Reader<user_session::UpdateNewMsg> {
  static user_session::UpdateNewMsg read(const json &v) {
    return user_session::read_update_new_msg(v);
  }
};
} // namespace core
