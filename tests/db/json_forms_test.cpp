// The JSON forms of the stored records: writing with keys in field order,
// reading from an object or the positional array, and the exact texts of
// every value that does not read.
#include "support/fake_backend.hpp"
#include "user_msg.hpp"
#include "user_session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using shell::json;

namespace {

// A session in object form with all 19 keys. SessionOrder is 2^53 + 1, which a double cannot hold
// exactly, so it only round-trips if the value is read and written as a 64-bit integer.
// SessionIsWrittenInFieldOrder compares the writer's text with this value's dump.
json session_json() {
  return json::parse(R"({"Id":3,"UserId":"u-1","UserHeadUrl":"h","UserNick":"n",
    "UserUserName":"un","RobotId":"r","RobotUserName":"ru","RobotNick":"rn","RobotRobotType":1,
    "RobotHeadUrl":"rh","SessionOrder":9007199254740993,"NewMsgType":2,"NewMsgContent":"c",
    "NewMsgTime":1714000000123,"UpdateTime":1714000000456,"IsStar":true,"StarTime":0,
    "CsimRelpyTime":1714000000,"NewMsgModelId":"m"})");
}

// A message in object form with 24 keys. Id, QdUserId, UserId, SendDateTime, CreateTime and
// AddTime are decimal texts rather than numbers. QdUserId is the i64 minimum, and Qoute is a
// nested object with both of its members.
json msg_json() {
  return json::parse(R"({"Id":"10","QdUserId":"-9223372036854775808","UserId":"7",
    "UserHeadUrl":"h","UserNick":"n","UserUserName":"un","RobotId":"r","RobotUserName":"ru",
    "RobotNick":"rn","RobotRobotType":0,"RobotHeadUrl":"rh","MsgId":"mid","MsgType":1,
    "Message":"m","AnalysisMessage":"a","IsRobotSend":false,"Other":"o",
    "SendDateTime":"1714000000","Order":3,"IsRevoke":true,"CreateTime":"1714000001",
    "Sequence":4,"Qoute":{"user_nick":"A","message":"B"},"AddTime":"1714000000999"})");
}

// The five keys of an UpdateNewMsg; the cases below show that dropping any of them fails the read.
json update_json() {
  return json::parse(R"({"UserId":"u","NewMsgType":1,"NewMsgContent":"c","NewMsgTime":5,
    "SessionOrder":6})");
}

// base is taken by value, so change edits a copy and the shared fixture values stay as they are;
// the edited copy is returned.
json with(json base, const std::function<void(json &)> &change) {
  change(base);
  return base;
}

// Builds the positional form by taking the object's values in the order items() yields them, up to
// count. When there are fewer, it repeats the last value. For example, positional(s, 20) gives the
// 19 session values plus a second "m". WhatReads expects positional(s, 19) to read equal to s, so
// this relies on items() keeping the written key order.
json positional(const json &object, std::size_t count) {
  json a = json::array();
  for (const auto &[k, v] : object.items())
    if (a.size() < count)
      a.push_back(v);
  while (a.size() < count)
    a.push_back(a.back());
  return a;
}

// One entry per reader under test, so a single table can mix record, list, text and map cases.
enum class Form { Session, Msg, Quote, Update, Sessions, Msgs, Texts, TextMap };

// Runs the chosen reader and returns the ReadError text, or "" when the value reads. Any other
// exception type passes through and fails the test.
std::string read_error(Form form, const json &v) {
  try {
    switch (form) {
    case Form::Session:
      shell::Reader<user_session::Model>::read(v);
      break;
    case Form::Msg:
      shell::Reader<user_msg::Model>::read(v);
      break;
    case Form::Quote:
      shell::Reader<user_msg::Quote>::read(v);
      break;
    case Form::Update:
      shell::Reader<user_session::UpdateNewMsg>::read(v);
      break;
    case Form::Sessions:
      shell::Reader<std::vector<user_session::Model>>::read(v);
      break;
    case Form::Msgs:
      core::Reader<std::vector<user_msg::Model>>::read(v);
      break;
    case Form::Texts:
      shell::Reader<std::vector<std::string>>::read(v);
      break;
    case Form::TextMap:
      shell::Reader<std::map<std::string, std::string>>::read(v);
      break;
    }
  } catch (const shell::ReadError &e) {
    return e.what();
  }
  return "";
}

// Beyond the single texts, the table pins down the order of checks. A mistyped value is reported
// before a missing key is. In the positional form, a bad element is reported before a short
// length. Of several missing keys, the earliest in field order is named, even when it is not the
// first one erased.
TEST(DbJsonForms, EveryReadingErrorText) {
  const auto s = session_json();
  const auto m = msg_json();
  // label goes to SCOPED_TRACE, form picks the reader, value is the input and text is the exact
  // what() expected.
  struct Case {
    const char *label;
    Form form;
    json value;
    std::string text;
  } cases[] = {
      // Records that are neither object nor array.
      {"session as text", Form::Session, "x", "invalid type: string \"x\", expected struct Model"},
      {"session null", Form::Session, nullptr, "invalid type: null, expected struct Model"},
      {"message as number", Form::Msg, 5, "invalid type: integer `5`, expected struct Model"},
      {"update as boolean", Form::Update, true,
       "invalid type: boolean `true`, expected struct UpdateNewMsg"},
      {"quote as text", Form::Quote, "", "invalid type: string \"\", expected struct Quote"},
      // Missing keys: matched exactly, the earliest in the table named.
      {"id in lower case", Form::Session, with(s, [](json &j) { j.erase("Id"), j["id"] = 3; }),
       "missing field `Id`"},
      {"two keys missing", Form::Session,
       with(s, [](json &j) { j.erase("StarTime"), j.erase("UserHeadUrl"); }),
       "missing field `UserHeadUrl`"},
      {"mistyped before missing", Form::Session, json::parse(R"({"UserId":5})"),
       "invalid type: integer `5`, expected a string"},
      {"update without SessionOrder", Form::Update,
       with(update_json(), [](json &j) { j.erase("SessionOrder"); }),
       "missing field `SessionOrder`"},
      {"message without AddTime", Form::Msg, with(m, [](json &j) { j.erase("AddTime"); }),
       "missing field `AddTime`"},
      // Value rules.
      {"boolean as 1", Form::Session, with(s, [](json &j) { j["IsStar"] = 1; }),
       "invalid type: integer `1`, expected a boolean"},
      {"boolean as 0 in a message", Form::Msg, with(m, [](json &j) { j["IsRevoke"] = 0; }),
       "invalid type: integer `0`, expected a boolean"},
      {"i32 above range", Form::Session, with(s, [](json &j) { j["Id"] = 2147483648LL; }),
       "invalid value: integer `2147483648`, expected i32"},
      {"i32 below range", Form::Msg, with(m, [](json &j) { j["Order"] = -2147483649LL; }),
       "invalid value: integer `-2147483649`, expected i32"},
      {"i64 above range", Form::Update,
       with(update_json(), [](json &j) { j["NewMsgTime"] = 9223372036854775808ULL; }),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64 with a fraction", Form::Session, with(s, [](json &j) { j["NewMsgTime"] = 1.5; }),
       "invalid type: floating point `1.5`, expected i64"},
      {"i32 written 5.0", Form::Session, json::parse(R"({"RobotRobotType":5.0})"),
       "invalid type: floating point `5.0`, expected i32"},
      {"i32 with an exponent", Form::Msg,
       with(m, [](json &j) { j["Sequence"] = json::parse("1e3"); }),
       "invalid type: floating point `1000.0`, expected i32"},
      {"i32 as text", Form::Session, with(s, [](json &j) { j["CsimRelpyTime"] = "a\"b\\c"; }),
       "invalid type: string \"a\\\"b\\\\c\", expected i32"},
      {"text null", Form::Session, with(s, [](json &j) { j["UserNick"] = nullptr; }),
       "invalid type: null, expected a string"},
      {"text as array", Form::Update, with(update_json(), [](json &j) { j["UserId"] = {1}; }),
       "invalid type: sequence, expected a string"},
      {"64-bit text field as number", Form::Msg, with(m, [](json &j) { j["SendDateTime"] = 5; }),
       "invalid type: integer `5`, expected a string"},
      {"64-bit text field as object", Form::Msg, with(m, [](json &j) { j["Id"] = json::object(); }),
       "invalid type: map, expected a string"},
      // The quote inside a message.
      {"quote as empty text", Form::Msg, with(m, [](json &j) { j["Qoute"] = ""; }),
       "invalid type: string \"\", expected struct Quote"},
      {"quote as empty object", Form::Msg, with(m, [](json &j) { j["Qoute"] = json::object(); }),
       "missing field `user_nick`"},
      {"quote member mistyped", Form::Msg,
       with(m, [](json &j) { j["Qoute"] = json::parse(R"({"message":"B","user_nick":5})"); }),
       "invalid type: integer `5`, expected a string"},
      {"quote as number", Form::Msg, with(m, [](json &j) { j["Qoute"] = 0; }),
       "invalid type: integer `0`, expected struct Quote"},
      {"quote array of one", Form::Quote, json::parse(R"(["A"])"),
       "invalid length 1, expected struct Quote with 2 elements"},
      {"quote array of three", Form::Quote, json::parse(R"(["A","B","C"])"),
       "invalid length 3, expected fewer elements in array"},
      // Positional form.
      {"session of 18 values", Form::Session, positional(s, 18),
       "invalid length 18, expected struct Model with 19 elements"},
      {"session of 20 values", Form::Session, positional(s, 20),
       "invalid length 20, expected fewer elements in array"},
      {"session empty array", Form::Session, json::array(),
       "invalid length 0, expected struct Model with 19 elements"},
      {"session array, bad element before the end", Form::Session,
       with(positional(s, 5), [](json &j) { j[2] = 1; }),
       "invalid type: integer `1`, expected a string"},
      {"message of 23 values (no quote element)", Form::Msg, positional(m, 23),
       "invalid length 23, expected struct Model with 24 elements"},
      {"message array, 64-bit field as number", Form::Msg,
       with(positional(m, 24), [](json &j) { j[1] = 5; }),
       "invalid type: integer `5`, expected a string"},
      {"update of 4 values", Form::Update, positional(update_json(), 4),
       "invalid length 4, expected struct UpdateNewMsg with 5 elements"},
      // Lists of records.
      {"session list as object", Form::Sessions, json::object(),
       "invalid type: map, expected a sequence"},
      {"message list as text", Form::Msgs, "[]",
       "invalid type: string \"[]\", expected a sequence"},
      {"third element lacks UserId", Form::Sessions,
       json::array({s, s, with(s, [](json &j) { j.erase("UserId"); })}), "missing field `UserId`"},
      {"list element of another shape", Form::Msgs, json::array({m, 5}),
       "invalid type: integer `5`, expected struct Model"},
      // Texts and maps of texts.
      {"texts as text", Form::Texts, "a", "invalid type: string \"a\", expected a sequence"},
      {"texts with a number", Form::Texts, json::parse(R"(["a", 1])"),
       "invalid type: integer `1`, expected a string"},
      {"map as array", Form::TextMap, json::array(), "invalid type: sequence, expected a map"},
      {"map with a boolean", Form::TextMap, json::parse(R"({"a":"b","c":true,"d":1})"),
       "invalid type: boolean `true`, expected a string"},
  };
  // Every case runs even after one fails; the trace label names the failing case.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_error(c.form, c.value), c.text);
  }
}

// Unknown keys are ignored even with nested values. Qoute may be missing or null. NewMsgModelId is
// ignored by the update reader even when it is not a string.
TEST(DbJsonForms, WhatReads) {
  const auto s = session_json();
  struct Case {
    const char *label;
    Form form;
    json value;
  } cases[] = {
      {"session with a key of the page's own", Form::Session,
       with(s, [](json &j) { j["Extra"] = json::parse(R"({"deep":[1,{"x":null}]})"); })},
      {"session as array of 19", Form::Session, positional(s, 19)},
      {"message without Qoute", Form::Msg, with(msg_json(), [](json &j) { j.erase("Qoute"); })},
      {"message with Qoute null", Form::Msg,
       with(msg_json(), [](json &j) { j["Qoute"] = nullptr; })},
      {"update with NewMsgModelId", Form::Update,
       with(update_json(), [](json &j) { j["NewMsgModelId"] = 5; })},
      {"empty session list", Form::Sessions, json::array()},
      {"empty message list", Form::Msgs, json::array()},
      {"empty texts", Form::Texts, json::array()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_error(c.form, c.value), "");
  }
  // The extra NewMsgModelId is dropped, so the result equals an UpdateNewMsg built from the five
  // fields alone.
  const auto u = shell::Reader<user_session::UpdateNewMsg>::read(
      with(update_json(), [](json &j) { j["NewMsgModelId"] = "x"; }));
  EXPECT_EQ(u, (user_session::UpdateNewMsg{"u", 1, "c", 5, 6}));
  // The 19-element positional form and the object form give the same record.
  EXPECT_EQ(shell::Reader<user_session::Model>::read(positional(s, 19)),
            shell::Reader<user_session::Model>::read(s));
}

TEST(DbJsonForms, SessionIsWrittenInFieldOrder) {
  // Reading and then writing gives back the fixture text byte for byte: the keys come in field
  // order and SessionOrder keeps its exact 64-bit value.
  const auto m = shell::Reader<user_session::Model>::read(session_json());
  EXPECT_EQ(user_session::to_json(m).dump(), session_json().dump());
  // The default record writes every key with a zero, false or empty value; no key is left out.
  EXPECT_EQ(user_session::to_json(user_session::Model::default_()).dump(),
            R"({"Id":0,"UserId":"","UserHeadUrl":"","UserNick":"","UserUserName":"",)"
            R"("RobotId":"","RobotUserName":"","RobotNick":"","RobotRobotType":0,)"
            R"("RobotHeadUrl":"","SessionOrder":0,"NewMsgType":0,"NewMsgContent":"",)"
            R"("NewMsgTime":0,"UpdateTime":0,"IsStar":false,"StarTime":0,"CsimRelpyTime":0,)"
            R"("NewMsgModelId":""})");
  // An empty list writes as an empty array.
  EXPECT_EQ(user_session::to_json(std::vector<user_session::Model>{}).dump(), "[]");
}

TEST(DbJsonForms, MessageIsWrittenWithItsSixWideFieldsAsDecimalText) {
  auto m = shell::Reader<user_msg::Model>::read(msg_json());
  // The decimal text "-9223372036854775808" reads to the i64 minimum without overflow.
  EXPECT_EQ(m.qd_user_id, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(user_msg::to_json(m).dump(), msg_json().dump());
  // After these two edits, Id is written as the text "-1". The absent quote is still written as an
  // explicit null key, so the object keeps all 24 keys.
  m.id = -1;
  m.qoute.reset();
  const auto j = user_msg::to_json(m);
  EXPECT_EQ(j["Id"], "-1");
  EXPECT_TRUE(j["Qoute"].is_null());
  EXPECT_EQ(j.size(), 24u);
  // i64_to_string writes plain decimal, and the minimum keeps its sign and all of its digits.
  EXPECT_EQ(user_msg::i64_to_string(0), "0");
  EXPECT_EQ(user_msg::i64_to_string(std::numeric_limits<std::int64_t>::min()),
            "-9223372036854775808");
}

// Only "" reads as 0 without a message. Leading "+" and leading zeros are accepted. Any other
// unreadable text, or a value outside i64, prints one line to stdout and yields 0; none of them
// throws.
TEST(DbJsonForms, StringToI64) {
  struct Case {
    std::string text;
    std::int64_t value;
    std::string printed;
  } cases[] = {
      {"", 0, ""},
      {"+7", 7, ""},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), ""},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), ""},
      {"007", 7, ""},
      {"12a", 0, "string_to_i64 error: invalid digit found in string，内容：12a\n"},
      {"-", 0, "string_to_i64 error: invalid digit found in string，内容：-\n"},
      {" 1", 0, "string_to_i64 error: invalid digit found in string，内容： 1\n"},
      {"1.0", 0, "string_to_i64 error: invalid digit found in string，内容：1.0\n"},
      {"+-1", 0, "string_to_i64 error: invalid digit found in string，内容：+-1\n"},
      {"9223372036854775808", 0,
       "string_to_i64 error: number too large to fit in target type，内容：9223372036854775808\n"},
      {"-9223372036854775809", 0,
       "string_to_i64 error: number too small to fit in target type，内容：-9223372036854775809\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // The failure report goes to stdout, so stdout is captured around each call and compared
    // exactly, including the trailing newline.
    testing::internal::CaptureStdout();
    const auto got = user_msg::string_to_i64(json(c.text));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(got, c.value);
  }
  // Inside a record an unreadable text is no failure.
  testing::internal::CaptureStdout();
  // The same fallback applies inside a record read: the bad SendDateTime becomes 0, one line is
  // printed and no ReadError is raised.
  const auto m = shell::Reader<user_msg::Model>::read(
      with(msg_json(), [](json &j) { j["SendDateTime"] = "12a"; }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "string_to_i64 error: invalid digit found in string，内容：12a\n");
  EXPECT_EQ(m.send_date_time, 0);
}

TEST(DbJsonForms, RoundTripsOfAwkwardTexts) {
  // The texts cover non-ASCII characters, embedded quotes, backslashes, CR/LF, a raw control
  // character and the empty string, each of which the writer must escape or keep as is.
  const std::string texts[] = {"中文客服消息",     "say \"hi\"",   "C:\\temp\\a.txt",
                               "line1\nline2\r\n", "\t\u0001 ctl", ""};
  for (const auto &t : texts) {
    SCOPED_TRACE(t);
    auto s = shell::Reader<user_session::Model>::read(session_json());
    s.user_nick = t;
    s.new_msg_content = t;
    const auto s_text = user_session::to_json(s).dump();
    EXPECT_EQ(shell::Reader<user_session::Model>::read(json::parse(s_text)), s);

    auto m = shell::Reader<user_msg::Model>::read(msg_json());
    m.message = t;
    // The two quote members get different texts (t and t + t), so a swap of the members would make
    // the comparison fail.
    m.qoute = user_msg::Quote{t, t + t};
    // A list of two is written, so the list writer and list reader are checked too, not just
    // single records.
    const auto m_text = user_msg::to_json(std::vector<user_msg::Model>{m, m}).dump();
    EXPECT_EQ(core::Reader<std::vector<user_msg::Model>>::read(json::parse(m_text)),
              (std::vector<user_msg::Model>{m, m}));
  }
  const auto q = user_msg::Quote{"张三", "你好"};
  // The quote column text puts user_nick first and keeps non-ASCII characters unescaped; reading
  // it back gives the same quote.
  EXPECT_EQ(user_msg::quote_to_column(q), R"({"user_nick":"张三","message":"你好"})");
  EXPECT_EQ(user_msg::quote_from_column(user_msg::quote_to_column(q)), q);
}

// ---- through the command road -----------------------------------------------------------

shell::Task<json> echo_session(shell::Invoke inv) {
  // Reads the "data" argument as a session and writes it back, so a successful call returns the
  // record's JSON form.
  co_return user_session::to_json(inv.arg<user_session::Model>("data"));
}

shell::Task<json> count_msgs(shell::Invoke inv) {
  // Returns the number of messages read from "models", which shows that the whole list was
  // accepted.
  co_return json(inv.arg<std::vector<user_msg::Model>>("models").size());
}

shell::Task<json> update_user(shell::Invoke inv) {
  co_return json(inv.arg<user_session::UpdateNewMsg>("data").user_id);
}

// Registers the three handlers under the "records" plugin; the page calls them as
// "plugin:records|<name>".
shell::Plugin records_plugin() {
  shell::Plugin p;
  p.name = "records";
  p.commands["x"] = shell::async_command(echo_session);
  p.commands["batch"] = shell::async_command(count_msgs);
  p.commands["update_msg"] = shell::async_command(update_user);
  return p;
}

// A failed argument read reaches the page as "invalid args `<key>` for command `<name>`: "
// followed by the reader's own text. A missing argument key gets its own inner text.
TEST(DbJsonForms, ArgumentErrorsReachThePageWithTheCommandsPrefix) {
  testing_support::Harness h({records_plugin()});
  struct Case {
    const char *cmd;
    std::string args; // JSON text, as the page posts it
    bool ok;
    json value;
  } cases[] = {
      {"plugin:records|x", R"({"data":{"id":1}})", false,
       "invalid args `data` for command `x`: missing field `Id`"},
      {"plugin:records|x", R"({"data":[1,2]})", false,
       "invalid args `data` for command `x`: invalid type: integer `2`, expected a string"},
      {"plugin:records|batch", R"({"models":[{"Id":5}]})", false,
       "invalid args `models` for command `batch`: invalid type: integer `5`, expected a string"},
      {"plugin:records|update_msg", R"({"data":{"UserId":"u","NewMsgType":1}})", false,
       "invalid args `data` for command `update_msg`: missing field `NewMsgContent`"},
      {"plugin:records|update_msg", R"({})", false,
       "invalid args `data` for command `update_msg`: command update_msg missing required key "
       "data"},
      {"plugin:records|batch", "{\"models\":[" + msg_json().dump() + "," + msg_json().dump() + "]}",
       true, 2},
      {"plugin:records|x", "{\"data\":" + session_json().dump() + "}", true, session_json()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    // On failure the result value holds the error text, which is why value is compared as a JSON
    // string in those cases.
    const auto r = h.call(c.cmd, json::parse(c.args));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.value, c.value);
  }
}

// A list read from the arguments' text, {"models": <list>}, as the command
// road hands it over.
template <class Model>
core::TextList<Model> read_text(const std::string &list,
                                core::TextList<Model> (*read)(core::PaddedText, std::string_view)) {
  // args is static, so its text outlives this call; each call replaces it.
  static std::string args;
  // Wraps the list under "models", the shape in which the command road hands over the arguments'
  // text.
  args = core::padded_copy("{\"models\":" + list + "}");
  return read(core::padded_view(args, args), "models");
}

// A list read straight from text: the plain object form is taken and gives
// what the general reader gives; every other record is left to the general
// reader on the command road, and text that is not JSON to the general parser.
TEST(DbJsonForms, TextReadingTakesThePlainObjectFormAndLeavesTheRest) {
  // Yields records only when the text reader took every record itself. Malformed text, or any
  // record left as irregular for the general reader, gives nullopt.
  auto scan_msgs = [](const std::string &list) -> std::optional<std::vector<user_msg::Model>> {
    auto read = read_text(list, user_msg::read_list);
    // Each input must either be malformed or have the "models" key present.
    EXPECT_TRUE(read.malformed || read.present) << list;
    if (read.malformed || !read.irregular.empty())
      return std::nullopt;
    return read.records;
  };
  const std::string m = msg_json().dump();
  auto edit = [&](const std::function<void(json &)> &change) {
    return with(msg_json(), change).dump();
  };
  // Replaces the first occurrence of from in the message text, for edits that a json value cannot
  // express, such as duplicate keys, escaped keys or number spellings.
  auto replace = [&](const std::string &from, const std::string &to) {
    std::string t = m;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Inputs the text reader must take and read exactly as the general reader does. They include
  // whitespace around records, string escapes with a surrogate pair, an escaped key, an absent or
  // null Qoute, unknown nested keys, odd but readable wide-field texts and -0.
  const std::vector<std::string> taken = {
      "[]",
      " [ " + m + " ,\n\t" + replace("\"Id\":\"10\"", "\"Id\":\"11\"") + " ] ",
      replace("\"Message\":\"m\"", R"("Message":"q\"b\\s\/\n\t\b\f\r \u4e2d\ud83d\ude00 中文 é")"),
      replace("\"Other\":\"o\"", R"("\u004fther":"o")"), // an escaped key
      edit([](json &j) { j.erase("Qoute"); }),
      edit([](json &j) { j["Qoute"] = nullptr; }),
      edit([](json &j) {
        j["Page"] = {{"a", {1, -2.5e3, true, nullptr, "x"}}, {"b", json::object()}};
      }),
      edit([](json &j) {
        // "" reads as 0 and "+7" as 7 without printing, so the text road can take these records;
        // "12a" would print and is declined below.
        j["SendDateTime"] = "";
        j["CreateTime"] = "+7";
        j["AddTime"] = "-0";
      }),
      replace("\"Order\":3", "\"Order\":-0"),
  };
  for (const auto &one : taken) {
    // A single record is wrapped in brackets; inputs that already start as a list, with or without
    // leading space, are used as they are.
    const std::string list = one.front() == '[' || one.front() == ' ' ? one : "[" + one + "]";
    const auto got = scan_msgs(list);
    ASSERT_TRUE(got) << list;
    // Each taken list must read equal to what the general reader makes of the same text.
    EXPECT_EQ(*got, core::Reader<std::vector<user_msg::Model>>::read(json::parse(list))) << list;
  }
  // Inputs that are either malformed or left to the general reader. They include the positional
  // form, a duplicate key, a wide text that would print, each kind of value the readers refuse,
  // bad UTF-8 or escapes, raw controls, a leading zero, an overflowing number, broken list syntax
  // and a value that is not a list.
  const std::vector<std::string> declined = {
      "[" + positional(msg_json(), 24).dump() + "]",
      "[" + replace("\"Message\":\"m\"", "\"Message\":\"m\",\"Message\":\"n\"") + "]",
      "[" + edit([](json &j) { j["SendDateTime"] = "12a"; }) + "]", // the general road prints
      "[" + edit([](json &j) { j.erase("MsgId"); }) + "]",
      "[" + edit([](json &j) { j["IsRevoke"] = 1; }) + "]",
      "[" + edit([](json &j) { j["Order"] = 2147483648LL; }) + "]",
      "[" + replace("\"Order\":3", "\"Order\":3.0") + "]",
      "[" + edit([](json &j) { j["Qoute"] = ""; }) + "]",
      "[" + replace("\"Message\":\"m\"", "\"Message\":\"\xC3\x28\"") + "]", // not UTF-8
      "[" + replace("\"Message\":\"m\"", R"("Message":"\ud800")") + "]",    // a lone surrogate
      "[" + replace("\"Message\":\"m\"", "\"Message\":\"a\tb\"") + "]",     // a raw control
      "[" + replace("\"Order\":3", "\"Order\":03") + "]",
      "[" + replace("}", ",\"Big\":1e999}") + "]",
      "[" + m,
      "[" + m + ",]",
      "{\"models\":[]}",
  };
  for (const auto &list : declined)
    EXPECT_FALSE(scan_msgs(list)) << list;

  // A plain session list is taken whole, and its record equals what read_json gives.
  const std::string one_session = "[" + session_json().dump() + "]";
  const auto sessions = read_text(one_session, user_session::read_list);
  ASSERT_TRUE(sessions.present && !sessions.malformed && sessions.irregular.empty());
  EXPECT_EQ(sessions.records, std::vector{user_session::read_json(session_json())});
  // The second record's Id does not fit an i32, so only that record is left as irregular.
  const std::string wide_id = "[" + session_json().dump() + "," +
                              with(session_json(), [](json &j) { j["Id"] = 2147483648LL; }).dump() +
                              "]";
  const auto wide = read_text(wide_id, user_session::read_list);
  ASSERT_EQ(wide.irregular.size(), 1u);
  // irregular entries carry the record's index in the list.
  EXPECT_EQ(wide.irregular[0].index, 1u);
  // The record's own text, for the general reader to word its failure.
  EXPECT_EQ(json::parse(wide.irregular[0].text), json::parse(wide_id)[1]);
  // When the value is not a list at all, the single irregular entry is marked with kWhole, and its
  // text is the whole value.
  const auto whole = read_text("{\"a\":1}", user_session::read_list);
  ASSERT_EQ(whole.irregular.size(), 1u);
  EXPECT_EQ(whole.irregular[0].index, whole.irregular[0].kWhole);
  const std::string whole_text = "{\"a\":1}";
  EXPECT_EQ(json::parse(whole.irregular[0].text), json::parse(whole_text));
}

} // namespace
