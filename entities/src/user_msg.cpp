#include "user_msg.hpp"

#include "json_record.hpp"

#include <cstdio>
#include <limits>
#include <set>

namespace user_msg {

using core::json;

// ---- the quote in its column ------------------------------------------------

std::string quote_to_column(const Quote &q) {
  json j = json::object();
  j["user_nick"] = q.user_nick;
  j["message"] = q.message;
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Quote quote_from_column(const std::string &text, const std::string &column) {
  // The parser keeps only the last of repeated keys; a member named twice
  // must fail, so repeated top-level keys are noted while parsing.
  std::set<std::string> keys;
  std::string repeated;
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event,
                                                json &parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      const auto &k = parsed.get_ref<const std::string &>();
      if (!keys.insert(k).second && repeated.empty() && (k == "user_nick" || k == "message"))
        repeated = k;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text, note_keys);
  } catch (const json::parse_error &e) {
    throw db::Error::decode(column, e.what());
  }
  try {
    if (!repeated.empty() && value.is_object())
      throw core::ReadError("duplicate field `" + repeated + "`");
    return read_quote_json(value);
  } catch (const core::ReadError &e) {
    throw db::Error::decode(column, e.what());
  }
}

// ---- rows ---------------------------------------------------------------------

Model Model::read_row(const db::Row &row, std::string_view prefix) {
  const std::string p(prefix);
  Model m;
  m.id = row.get<std::int64_t>(p + "id");
  m.qd_user_id = row.get<std::int64_t>(p + "qd_user_id");
  m.user_id = row.get<std::int64_t>(p + "user_id");
  m.user_head_url = row.get<std::string>(p + "user_head_url");
  m.user_nick = row.get<std::string>(p + "user_nick");
  m.user_user_name = row.get<std::string>(p + "user_user_name");
  m.robot_id = row.get<std::string>(p + "robot_id");
  m.robot_user_name = row.get<std::string>(p + "robot_user_name");
  m.robot_nick = row.get<std::string>(p + "robot_nick");
  m.robot_robot_type = row.get<std::int32_t>(p + "robot_robot_type");
  m.robot_head_url = row.get<std::string>(p + "robot_head_url");
  m.msg_id = row.get<std::string>(p + "msg_id");
  m.msg_type = row.get<std::int32_t>(p + "msg_type");
  m.message = row.get<std::string>(p + "message");
  m.analysis_message = row.get<std::string>(p + "analysis_message");
  m.is_robot_send = row.get<bool>(p + "is_robot_send");
  m.other = row.get<std::string>(p + "other");
  m.send_date_time = row.get<std::int64_t>(p + "send_date_time");
  m.order = row.get<std::int32_t>(p + "order");
  m.is_revoke = row.get<bool>(p + "is_revoke");
  m.create_time = row.get<std::int64_t>(p + "create_time");
  m.sequence = row.get<std::int32_t>(p + "sequence");
  m.qoute = row.get<std::optional<Quote>>(p + "qoute");
  m.add_time = row.get<std::int64_t>(p + "add_time");
  return m;
}

db::Params Model::values() const {
  db::Params out;
  values_into(out);
  return out;
}

void Model::values_into(db::Params &out) const {
  out.resize(user_msg::kColumns.size());
  auto slot = out.begin();
  db::encode_into(*slot++, id);
  db::encode_into(*slot++, qd_user_id);
  db::encode_into(*slot++, user_id);
  db::encode_into(*slot++, user_head_url);
  db::encode_into(*slot++, user_nick);
  db::encode_into(*slot++, user_user_name);
  db::encode_into(*slot++, robot_id);
  db::encode_into(*slot++, robot_user_name);
  db::encode_into(*slot++, robot_nick);
  db::encode_into(*slot++, robot_robot_type);
  db::encode_into(*slot++, robot_head_url);
  db::encode_into(*slot++, msg_id);
  db::encode_into(*slot++, msg_type);
  db::encode_into(*slot++, message);
  db::encode_into(*slot++, analysis_message);
  db::encode_into(*slot++, is_robot_send);
  db::encode_into(*slot++, other);
  db::encode_into(*slot++, send_date_time);
  db::encode_into(*slot++, order);
  db::encode_into(*slot++, is_revoke);
  db::encode_into(*slot++, create_time);
  db::encode_into(*slot++, sequence);
  db::encode_into(*slot++, qoute);
  db::encode_into(*slot++, add_time);
}

MsgUpdate Model::into_update() const {
  using db::Change;
  MsgUpdate u;
  u.id = Change<std::int64_t>::Unchanged(id);
  u.qd_user_id = Change<std::int64_t>::Unchanged(qd_user_id);
  u.user_id = Change<std::int64_t>::Unchanged(user_id);
  u.user_head_url = Change<std::string>::Unchanged(user_head_url);
  u.user_nick = Change<std::string>::Unchanged(user_nick);
  u.user_user_name = Change<std::string>::Unchanged(user_user_name);
  u.robot_id = Change<std::string>::Unchanged(robot_id);
  u.robot_user_name = Change<std::string>::Unchanged(robot_user_name);
  u.robot_nick = Change<std::string>::Unchanged(robot_nick);
  u.robot_robot_type = Change<std::int32_t>::Unchanged(robot_robot_type);
  u.robot_head_url = Change<std::string>::Unchanged(robot_head_url);
  u.msg_id = Change<std::string>::Unchanged(msg_id);
  u.msg_type = Change<std::int32_t>::Unchanged(msg_type);
  u.message = Change<std::string>::Unchanged(message);
  u.analysis_message = Change<std::string>::Unchanged(analysis_message);
  u.is_robot_send = Change<bool>::Unchanged(is_robot_send);
  u.other = Change<std::string>::Unchanged(other);
  u.send_date_time = Change<std::int64_t>::Unchanged(send_date_time);
  u.order = Change<std::int32_t>::Unchanged(order);
  u.is_revoke = Change<bool>::Unchanged(is_revoke);
  u.create_time = Change<std::int64_t>::Unchanged(create_time);
  u.sequence = Change<std::int32_t>::Unchanged(sequence);
  u.qoute = Change<std::optional<Quote>>::Unchanged(qoute);
  u.add_time = Change<std::int64_t>::Unchanged(add_time);
  return u;
}

db::ChangeSet MsgUpdate::changes() const {
  using db::column_change;
  return {column_change("id", id),
          column_change("qd_user_id", qd_user_id),
          column_change("user_id", user_id),
          column_change("user_head_url", user_head_url),
          column_change("user_nick", user_nick),
          column_change("user_user_name", user_user_name),
          column_change("robot_id", robot_id),
          column_change("robot_user_name", robot_user_name),
          column_change("robot_nick", robot_nick),
          column_change("robot_robot_type", robot_robot_type),
          column_change("robot_head_url", robot_head_url),
          column_change("msg_id", msg_id),
          column_change("msg_type", msg_type),
          column_change("message", message),
          column_change("analysis_message", analysis_message),
          column_change("is_robot_send", is_robot_send),
          column_change("other", other),
          column_change("send_date_time", send_date_time),
          column_change("order", order),
          column_change("is_revoke", is_revoke),
          column_change("create_time", create_time),
          column_change("sequence", sequence),
          column_change("qoute", qoute),
          column_change("add_time", add_time)};
}

// ---- JSON form ------------------------------------------------------------------

json i64_to_string(std::int64_t v) { return json(std::to_string(v)); }

namespace {
// A decimal integer: one optional sign, then digits only. Empty on success,
// else the reason.
std::string_view parse_i64(std::string_view s, std::int64_t &out) {
  std::size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size())
    return "invalid digit found in string";
  std::int64_t acc = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9')
      return "invalid digit found in string";
    const int d = c - '0';
    if (negative) {
      if (acc < (std::numeric_limits<std::int64_t>::min() + d) / 10)
        return "number too small to fit in target type";
      acc = acc * 10 - d;
    } else {
      if (acc > (std::numeric_limits<std::int64_t>::max() - d) / 10)
        return "number too large to fit in target type";
      acc = acc * 10 + d;
    }
  }
  out = acc;
  return {};
}
} // namespace

std::int64_t string_to_i64(const json &v) {
  const std::string text = core::read_string(v);
  if (text.empty())
    return 0;
  std::int64_t out = 0;
  const auto reason = parse_i64(text, out);
  if (reason.empty())
    return out;
  const std::string line = "string_to_i64 error: " + std::string(reason) + "，内容：" + text + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

json to_json(const Quote &q) {
  json j = json::object();
  j["user_nick"] = q.user_nick;
  j["message"] = q.message;
  return j;
}

json to_json(const Model &m) {
  json j = json::object();
  j["Id"] = i64_to_string(m.id);
  j["QdUserId"] = i64_to_string(m.qd_user_id);
  j["UserId"] = i64_to_string(m.user_id);
  j["UserHeadUrl"] = m.user_head_url;
  j["UserNick"] = m.user_nick;
  j["UserUserName"] = m.user_user_name;
  j["RobotId"] = m.robot_id;
  j["RobotUserName"] = m.robot_user_name;
  j["RobotNick"] = m.robot_nick;
  j["RobotRobotType"] = m.robot_robot_type;
  j["RobotHeadUrl"] = m.robot_head_url;
  j["MsgId"] = m.msg_id;
  j["MsgType"] = m.msg_type;
  j["Message"] = m.message;
  j["AnalysisMessage"] = m.analysis_message;
  j["IsRobotSend"] = m.is_robot_send;
  j["Other"] = m.other;
  j["SendDateTime"] = i64_to_string(m.send_date_time);
  j["Order"] = m.order;
  j["IsRevoke"] = m.is_revoke;
  j["CreateTime"] = i64_to_string(m.create_time);
  j["Sequence"] = m.sequence;
  j["Qoute"] = m.qoute ? to_json(*m.qoute) : json(nullptr);
  j["AddTime"] = i64_to_string(m.add_time);
  return j;
}

json to_json(const std::vector<Model> &list) {
  json a = json::array();
  for (const auto &m : list)
    a.push_back(to_json(m));
  return a;
}

namespace {

using entities::Field;
using entities::field;

// A 64-bit field carried as a decimal text. A text that does not read takes
// the general road, which prints its line.
template <auto Member> constexpr Field<Model> decimal(std::string_view key) {
  return {key, [](Model &m, const json &v) { m.*Member = string_to_i64(v); },
          [](Model &m, core::od::value &v, std::size_t depth) {
            std::string_view text;
            if (v.get_string().get(text))
              return entities::irregular(v, depth);
            m.*Member = 0;
            return text.empty() || parse_i64(text, m.*Member).empty() ? entities::Took::Read
                                                                      : entities::Took::Irregular;
          }};
}

const std::array<Field<Quote>, 2> kQuoteFields = {{
    field<&Quote::user_nick>("user_nick"),
    field<&Quote::message>("message"),
}};

const std::array<Field<Model>, 24> kModelFields = {{
    decimal<&Model::id>("Id"),
    decimal<&Model::qd_user_id>("QdUserId"),
    decimal<&Model::user_id>("UserId"),
    field<&Model::user_head_url>("UserHeadUrl"),
    field<&Model::user_nick>("UserNick"),
    field<&Model::user_user_name>("UserUserName"),
    field<&Model::robot_id>("RobotId"),
    field<&Model::robot_user_name>("RobotUserName"),
    field<&Model::robot_nick>("RobotNick"),
    field<&Model::robot_robot_type>("RobotRobotType"),
    field<&Model::robot_head_url>("RobotHeadUrl"),
    field<&Model::msg_id>("MsgId"),
    field<&Model::msg_type>("MsgType"),
    field<&Model::message>("Message"),
    field<&Model::analysis_message>("AnalysisMessage"),
    field<&Model::is_robot_send>("IsRobotSend"),
    field<&Model::other>("Other"),
    decimal<&Model::send_date_time>("SendDateTime"),
    field<&Model::order>("Order"),
    field<&Model::is_revoke>("IsRevoke"),
    decimal<&Model::create_time>("CreateTime"),
    field<&Model::sequence>("Sequence"),
    {"Qoute",
     [](Model &m, const json &v) {
       if (v.is_null())
         m.qoute.reset();
       else
         m.qoute = read_quote_json(v);
     },
     [](Model &m, core::od::value &v, std::size_t depth) {
       bool null = false;
       if (!v.is_null().get(null) && null) {
         m.qoute.reset();
         return entities::Took::Read;
       }
       return entities::take_record(v, kQuoteFields, m.qoute.emplace(), depth);
     },
     true},
    decimal<&Model::add_time>("AddTime"),
}};

} // namespace

Quote read_quote_json(const json &v) {
  return entities::read_record(v, kQuoteFields, "struct Quote");
}

Model read_json(const json &v) { return entities::read_record(v, kModelFields, "struct Model"); }

core::TextList<Model> read_list(core::PaddedText args, std::string_view key) {
  return entities::read_text_list(args, key, kModelFields);
}

} // namespace user_msg

namespace db {
user_msg::Quote Decode<user_msg::Quote>::from(const Value &v, const std::string &column) {
  const auto *text = std::get_if<std::string>(&v);
  if (!text)
    throw Error::decode(column, "a value of storage class " + std::string(storage_class(v)) +
                                    " cannot be read as a quote");
  return user_msg::quote_from_column(*text, column);
}
} // namespace db

namespace core {
std::vector<user_msg::Model> Reader<std::vector<user_msg::Model>>::read(const json &v) {
  if (!v.is_array())
    invalid_type(v, "a sequence");
  std::vector<user_msg::Model> out;
  out.reserve(v.size());
  for (const auto &item : v)
    out.push_back(user_msg::read_json(item));
  return out;
}
} // namespace core
