#include "user_session.hpp"

#include "json_record.hpp"

namespace user_session {

using core::json;

Model Model::read_row(const db::Row &row, std::string_view prefix) {
  const std::string p(prefix);
  Model m;
  m.id = row.get<std::int32_t>(p + "id");
  m.user_id = row.get<std::string>(p + "user_id");
  m.user_head_url = row.get<std::string>(p + "user_head_url");
  m.user_nick = row.get<std::string>(p + "user_nick");
  m.user_user_name = row.get<std::string>(p + "user_user_name");
  m.robot_id = row.get<std::string>(p + "robot_id");
  m.robot_user_name = row.get<std::string>(p + "robot_user_name");
  m.robot_nick = row.get<std::string>(p + "robot_nick");
  m.robot_robot_type = row.get<std::int32_t>(p + "robot_robot_type");
  m.robot_head_url = row.get<std::string>(p + "robot_head_url");
  m.session_order = row.get<std::int64_t>(p + "session_order");
  m.new_msg_type = row.get<std::int32_t>(p + "new_msg_type");
  m.new_msg_content = row.get<std::string>(p + "new_msg_content");
  m.new_msg_time = row.get<std::int64_t>(p + "new_msg_time");
  m.update_time = row.get<std::int64_t>(p + "update_time");
  m.is_star = row.get<bool>(p + "is_star");
  m.star_time = row.get<std::int64_t>(p + "star_time");
  m.csim_relpy_time = row.get<std::int32_t>(p + "csim_relpy_time");
  m.new_msg_model_id = row.get<std::string>(p + "new_msg_model_id");
  return m;
}

db::Params Model::values() const {
  using db::to_value;
  return {to_value(id),
          to_value(user_id),
          to_value(user_head_url),
          to_value(user_nick),
          to_value(user_user_name),
          to_value(robot_id),
          to_value(robot_user_name),
          to_value(robot_nick),
          to_value(robot_robot_type),
          to_value(robot_head_url),
          to_value(session_order),
          to_value(new_msg_type),
          to_value(new_msg_content),
          to_value(new_msg_time),
          to_value(update_time),
          to_value(is_star),
          to_value(star_time),
          to_value(csim_relpy_time),
          to_value(new_msg_model_id)};
}

SessionUpdate Model::into_update() const {
  using db::Change;
  SessionUpdate u;
  u.id = Change<std::int32_t>::Unchanged(id);
  u.user_id = Change<std::string>::Unchanged(user_id);
  u.user_head_url = Change<std::string>::Unchanged(user_head_url);
  u.user_nick = Change<std::string>::Unchanged(user_nick);
  u.user_user_name = Change<std::string>::Unchanged(user_user_name);
  u.robot_id = Change<std::string>::Unchanged(robot_id);
  u.robot_user_name = Change<std::string>::Unchanged(robot_user_name);
  u.robot_nick = Change<std::string>::Unchanged(robot_nick);
  u.robot_robot_type = Change<std::int32_t>::Unchanged(robot_robot_type);
  u.robot_head_url = Change<std::string>::Unchanged(robot_head_url);
  u.session_order = Change<std::int64_t>::Unchanged(session_order);
  u.new_msg_type = Change<std::int32_t>::Unchanged(new_msg_type);
  u.new_msg_content = Change<std::string>::Unchanged(new_msg_content);
  u.new_msg_time = Change<std::int64_t>::Unchanged(new_msg_time);
  u.update_time = Change<std::int64_t>::Unchanged(update_time);
  u.is_star = Change<bool>::Unchanged(is_star);
  u.star_time = Change<std::int64_t>::Unchanged(star_time);
  u.csim_relpy_time = Change<std::int32_t>::Unchanged(csim_relpy_time);
  u.new_msg_model_id = Change<std::string>::Unchanged(new_msg_model_id);
  return u;
}

db::ChangeSet SessionUpdate::changes() const {
  using db::column_change;
  return {column_change("id", id),
          column_change("user_id", user_id),
          column_change("user_head_url", user_head_url),
          column_change("user_nick", user_nick),
          column_change("user_user_name", user_user_name),
          column_change("robot_id", robot_id),
          column_change("robot_user_name", robot_user_name),
          column_change("robot_nick", robot_nick),
          column_change("robot_robot_type", robot_robot_type),
          column_change("robot_head_url", robot_head_url),
          column_change("session_order", session_order),
          column_change("new_msg_type", new_msg_type),
          column_change("new_msg_content", new_msg_content),
          column_change("new_msg_time", new_msg_time),
          column_change("update_time", update_time),
          column_change("is_star", is_star),
          column_change("star_time", star_time),
          column_change("csim_relpy_time", csim_relpy_time),
          column_change("new_msg_model_id", new_msg_model_id)};
}

json to_json(const Model &m) {
  json j = json::object();
  j["Id"] = m.id;
  j["UserId"] = m.user_id;
  j["UserHeadUrl"] = m.user_head_url;
  j["UserNick"] = m.user_nick;
  j["UserUserName"] = m.user_user_name;
  j["RobotId"] = m.robot_id;
  j["RobotUserName"] = m.robot_user_name;
  j["RobotNick"] = m.robot_nick;
  j["RobotRobotType"] = m.robot_robot_type;
  j["RobotHeadUrl"] = m.robot_head_url;
  j["SessionOrder"] = m.session_order;
  j["NewMsgType"] = m.new_msg_type;
  j["NewMsgContent"] = m.new_msg_content;
  j["NewMsgTime"] = m.new_msg_time;
  j["UpdateTime"] = m.update_time;
  j["IsStar"] = m.is_star;
  j["StarTime"] = m.star_time;
  j["CsimRelpyTime"] = m.csim_relpy_time;
  j["NewMsgModelId"] = m.new_msg_model_id;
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

const std::array<Field<Model>, 19> kModelFields = {{
    field<&Model::id>("Id"),
    field<&Model::user_id>("UserId"),
    field<&Model::user_head_url>("UserHeadUrl"),
    field<&Model::user_nick>("UserNick"),
    field<&Model::user_user_name>("UserUserName"),
    field<&Model::robot_id>("RobotId"),
    field<&Model::robot_user_name>("RobotUserName"),
    field<&Model::robot_nick>("RobotNick"),
    field<&Model::robot_robot_type>("RobotRobotType"),
    field<&Model::robot_head_url>("RobotHeadUrl"),
    field<&Model::session_order>("SessionOrder"),
    field<&Model::new_msg_type>("NewMsgType"),
    field<&Model::new_msg_content>("NewMsgContent"),
    field<&Model::new_msg_time>("NewMsgTime"),
    field<&Model::update_time>("UpdateTime"),
    field<&Model::is_star>("IsStar"),
    field<&Model::star_time>("StarTime"),
    field<&Model::csim_relpy_time>("CsimRelpyTime"),
    field<&Model::new_msg_model_id>("NewMsgModelId"),
}};

const std::array<Field<UpdateNewMsg>, 5> kUpdateFields = {{
    field<&UpdateNewMsg::user_id>("UserId"),
    field<&UpdateNewMsg::new_msg_type>("NewMsgType"),
    field<&UpdateNewMsg::new_msg_content>("NewMsgContent"),
    field<&UpdateNewMsg::new_msg_time>("NewMsgTime"),
    field<&UpdateNewMsg::session_order>("SessionOrder"),
}};

} // namespace

Model read_json(const json &v) { return entities::read_record(v, kModelFields, "struct Model"); }

core::TextList<Model> read_list(core::PaddedText args, std::string_view key) {
  return entities::read_text_list(args, key, kModelFields);
}

UpdateNewMsg read_update_new_msg(const json &v) {
  return entities::read_record(v, kUpdateFields, "struct UpdateNewMsg");
}

} // namespace user_session

namespace core {
std::vector<user_session::Model> Reader<std::vector<user_session::Model>>::read(const json &v) {
  if (!v.is_array())
    invalid_type(v, "a sequence");
  std::vector<user_session::Model> out;
  out.reserve(v.size());
  for (const auto &item : v)
    out.push_back(user_session::read_json(item));
  return out;
}
} // namespace core
