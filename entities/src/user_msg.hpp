// One row of `user_msg`: a stored chat message, with the message it quotes.
//
// Rows are read and written by column name. The quote lives in the column
// `qoute` as compact JSON text (NULL: no quote). In the pages' JSON form
// the six 64-bit fields travel as decimal strings. The descriptions below
// are the one list of the fields (see record.hpp).
// Thread-safety: plain values; copying a Model copies everything.
#pragma once

#include "record.hpp"

#include "core/json_read.hpp"
#include "core/text_list.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace user_msg {

inline constexpr std::string_view kTable = "user_msg";

struct Quote {
  std::string user_nick;
  std::string message;
  bool operator==(const Quote &) const = default;
};
BOOST_DESCRIBE_STRUCT(Quote, (), (user_nick, message))

// {"user_nick":"A","message":"B"}: compact, non-ASCII as itself.
std::string quote_to_column(const Quote &q);
// An object with both members (any order, others ignored, none twice) or
// an array of exactly two strings; else the decode error naming `column`.
Quote quote_from_column(const std::string &text, const std::string &column = "qoute");

struct Model {
  std::int64_t id = 0;
  std::int64_t qd_user_id = 0;
  std::int64_t user_id = 0;
  std::string user_head_url;
  std::string user_nick;
  std::string user_user_name;
  std::string robot_id;
  std::string robot_user_name;
  std::string robot_nick;
  std::int32_t robot_robot_type = 0;
  std::string robot_head_url;
  std::string msg_id;
  std::int32_t msg_type = 0;
  std::string message;
  std::string analysis_message;
  bool is_robot_send = false;
  std::string other;
  std::int64_t send_date_time = 0;
  std::int32_t order = 0;
  bool is_revoke = false;
  std::int64_t create_time = 0;
  std::int32_t sequence = 0;
  std::optional<Quote> qoute;
  std::int64_t add_time = 0;

  bool operator==(const Model &) const = default;

  static Model default_() { return {}; }
};
BOOST_DESCRIBE_STRUCT(Model, (),
                      (id, qd_user_id, user_id, user_head_url, user_nick, user_user_name, robot_id,
                       robot_user_name, robot_nick, robot_robot_type, robot_head_url, msg_id,
                       msg_type, message, analysis_message, is_robot_send, other, send_date_time,
                       order, is_revoke, create_time, sequence, qoute, add_time))

inline constexpr std::string_view kPrimaryKey = entities::column<&Model::id>;

// Per-column change record (entities::Changes).
using MsgUpdate = entities::Changes<Model>;

// The six 64-bit fields of the JSON form. string_to_i64 fails only on a
// value that is not a string; an empty text gives 0, and an unreadable one
// gives 0 after a line on standard output.
core::json i64_to_string(std::int64_t v);
std::int64_t string_to_i64(const core::json &v);

core::json to_json(const Quote &q);
core::json to_json(const Model &m);
core::json to_json(const std::vector<Model> &list);

Quote read_quote_json(const core::json &v);
Model read_json(const core::json &v);
// The member `key` of an arguments object's text, a list of records
// (entities::read_text_list).
core::TextList<Model> read_list(core::PaddedText args, std::string_view key);

} // namespace user_msg

namespace db {
template <> struct Encode<user_msg::Quote> {
  static Value to(const user_msg::Quote &q) { return user_msg::quote_to_column(q); }
};
template <> struct Decode<user_msg::Quote> {
  static user_msg::Quote from(const Value &v, const std::string &column);
};
} // namespace db

namespace core {
template <> struct Reader<user_msg::Quote> {
  static user_msg::Quote read(const json &v) { return user_msg::read_quote_json(v); }
};
template <> struct Reader<user_msg::Model> {
  static user_msg::Model read(const json &v) { return user_msg::read_json(v); }
};
template <> struct Reader<std::vector<user_msg::Model>> {
  static std::vector<user_msg::Model> read(const json &v);
};
} // namespace core
