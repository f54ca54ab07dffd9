// The batch commands take their list from the call's text. Every message
// below, well or badly formed, must be answered and must leave the file and
// standard output exactly as when the same plugin reads its arguments from
// the parsed message (the plugin registered a second time, with the
// general road).
#include "store_fixture.hpp"

#include <cctype>
#include <functional>
#include <string>
#include <vector>

using namespace stores_test;

namespace {

// The general road's copy of a plugin is named in capitals: a name of the
// same length keeps the positions in parse error texts the same.
std::string upper(std::string name) {
  for (auto &c : name)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

shell::Plugin general(shell::Plugin p, std::string name) {
  p.name = std::move(name);
  for (auto &[_, command] : p.commands)
    command.args_as_text = false;
  return p;
}

class StoresTextRoad : public ::testing::Test {
protected:
  void SetUp() override {
    file = dir.path("store.db");
    for (const char *p : {"user_msg_store", "user_session_store"}) {
      ::testing::internal::CaptureStdout();
      const auto r = h.call(std::string("plugin:") + p + "|init_connect", {{"dbPath", file}});
      ::testing::internal::GetCapturedStdout();
      ASSERT_TRUE(r.ok) << r.value.dump();
    }
  }
  void TearDown() override { use_system_clock(); }

  // The reply to `message` ("$" standing for the plugin's name, ID for the
  // call's id), what was printed, and `table` afterwards; the table is then
  // emptied. `seed` runs first.
  std::string outcome(std::string message, const std::string &plugin, const std::string &table,
                      const std::function<void()> &seed, std::int64_t tick) {
    for (auto at = message.find('$'); at != std::string::npos; at = message.find('$'))
      message.replace(at, 1, plugin);
    message.replace(message.find("ID"), 2, std::to_string(++id));
    set_clock(1714000000000, tick);
    seed();
    ::testing::internal::CaptureStdout();
    const auto r = h.post(message, json(id));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string rows = db_test::sqlite3_tool(file, "SELECT * FROM \"" + table + "\"");
    db_test::sqlite3_tool(file, "DELETE FROM \"" + table + "\"; DELETE FROM sqlite_sequence");
    return (r.ok ? "ok " : "error ") + r.value.dump() + "\nprinted: " + printed + "\n" + rows;
  }

  // `tick`: the step of the test clock per reading (0 where the text road
  // may read it in writes that it then rolls back).
  void expect_same(
      const std::vector<std::string> &messages, const std::string &plugin, const std::string &table,
      const std::function<void()> &seed = [] {}, std::int64_t tick = 1) {
    for (const auto &m : messages) {
      SCOPED_TRACE(m.substr(0, 200));
      const std::string text_road = outcome(m, plugin, table, seed, tick);
      // Compared whole only when they differ, so that a long list prints no rows.
      const bool same = text_road == outcome(m, upper(plugin), table, seed, tick);
      EXPECT_TRUE(same) << text_road.substr(0, 2000);
      EXPECT_EQ(text_road.find("test harness: no reply"), std::string::npos);
    }
  }

  db_test::TempDir dir;
  std::filesystem::path file;
  int id = 900000; // clear of the harness's own call ids
  testing_support::Harness h{{user_session_store::init(), user_msg_store::init(),
                              general(user_msg_store::init(), upper("user_msg_store")),
                              general(user_session_store::init(), upper("user_session_store"))}};
};

std::string call(const std::string &cmd, const std::string &args) {
  return R"({"id":ID,"cmd":"plugin:$|)" + cmd + R"(","args":)" + args + "}";
}

std::string models(const std::vector<json> &list) { return json{{"models", list}}.dump(); }

std::string edit(std::string text, const std::string &from, const std::string &to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// More messages than the text road reads at a time, `last` at the end.
std::vector<json> long_list(const json &last) {
  std::vector<json> list;
  for (int id = 100; id < 700; ++id)
    list.push_back(message(id, 6));
  list.push_back(last);
  return list;
}

TEST_F(StoresTextRoad, BatchAddAnswersAndStoresAsTheGeneralRoad) {
  const std::string m1 = message(1, 5).dump();
  const json quoted = message(2, 5, {{"Qoute", {{"user_nick", "A"}, {"message", "B"}}}});
  const json whole = message(1, 5);
  json positional = json::array();
  for (const auto &[key, value] : whole.items())
    positional.push_back(value);
  // Declined after the first writes: rolled back, then read again.
  expect_same(
      {call("batch_add", models(long_list(positional))),
       call("batch_add", models(long_list(json::object()))),
       call("batch_add", models(long_list(message(100, 6))))},
      "user_msg_store", "user_msg", [] {}, 0);
  expect_same(
      {
          call("batch_add", models({})),
          call("batch_add", models({message(1, 5), quoted, message(3, 6)})),
          call("batch_add", "{\"models\":[" +
                                edit(m1, R"("Message":"text 1")",
                                     R"("Message":"a\"b\\c\n\u4e2d\ud83d\ude00 中文 ]}\\\"[{")") +
                                "]}"),
          // What the text road leaves to the general one.
          call("batch_add",
               "{\"models\":[" + edit(m1, "\"Id\":\"1\"", "\"Id\":\"1\",\"Id\":\"9\"") + "]}"),
          call("batch_add", models({message(1, 5, {{"SendDateTime", "12a"}})})),
          call("batch_add", models({message(1, 5), message(1, 5)})),
          call("batch_add", models({message(1, 5), message(2, 5, {{"IsRevoke", 1}})})),
          call("batch_add", models({message(1, 5), message(2, 5, {{"Qoute", ""}})})),
          call("batch_add", models({message(1, 5), message(2, 5, {{"Order", 2147483648LL}})})),
          call("batch_add", models({message(1, 5), json::array({"3", "7"})})),
          call("batch_add", R"({"models":{}})"),
          call("batch_add", R"({"other":[]})"),
          call("batch_add", "{\"models\":[],\"models\":[" + m1 + "]}"),
          call("batch_add", "{\"models\":[" + edit(m1, "text 1", "\xC3\x28") + "]}"),
          call("batch_add", "{\"models\":[" + edit(m1, "text 1", R"(\udc00)") + "]}"),
          call("batch_add",
               "{\"models\":[],\"deep\":" + std::string(600, '[') + std::string(600, ']') + "}"),
          call("batch_add", "{\"models\":[],\"big\":1e999}"),
          call("batch_add", "{\"models\":[" + m1),
          // Where the arguments are noted as the message is split, and the
          // list's strings read by their quotes and escapes alone.
          call("batch_add", "{\"\\u006dodels\":[" + m1 + "]}"),
          call("batch_add", "{ \"models\" : [ " + m1 + " ] , \"x\" : {\"models\":1} }"),
          call("batch_add", "{\"models\":[" + m1 + "],\"x\":\"\xC3\x28\"}"),
          call("batch_add", "{\"\xC3\x28\":1,\"models\":[" + m1 + "]}"),
          call("batch_add", R"({"models":[],"models":[]})"),
          call("batch_add", "[{\"models\":[" + m1 + "]}]"),
          call("batch_add", "{\"models\":[" +
                                edit(m1, R"("Message":"text 1")",
                                     R"("Message":"1234567\\\"8\\\\9abcdefgh\\é中\u00e9\/\"")") +
                                "]}"),
          call("batch_add", "{\"models\":[" +
                                edit(m1, "\"Id\":\"1\"", "\"\\u0049d\":\"1\",\"Id\":\"9\"") + "]}"),
          call("batch_add", "{\"models\":[" +
                                edit(m1, R"("Qoute":null)",
                                     R"("Qoute":{"user_nick":"A","message":"B","message":"C"})") +
                                "]}"),
          call("batch_add", models({message(1, 5, {{"Id", "9223372036854775808"}})})),
          call("batch_add", models({message(1, 5, {{"Order", 18446744073709551615ULL}})})),
          call("batch_add", "{\"models\":[" + m1 + "],\"big\":-9223372036854775809}"),
          // A record is the fourth level of the message: 508 more are read, 509 refused.
          call("batch_add",
               "{\"models\":[" +
                   edit(m1, "{",
                        "{\"Deep\":" + std::string(508, '[') + std::string(508, ']') + ",") +
                   "]}"),
          call("batch_add",
               "{\"models\":[" +
                   edit(m1, "{",
                        "{\"Deep\":" + std::string(509, '[') + std::string(509, ']') + ",") +
                   "]}"),
          // Other layouts of the message itself.
          R"({"cmd":"plugin:$|batch_add","args":{"models":[]},"id":ID})",
          R"( { "id" : ID , "cmd" : "plugin:$|batch_add" , "x" : [1] , "args" : {"models":[]} } )",
          R"({"id":ID,"cmd":"plugin:$|batch_add","args":{"models":[]},"cmd":"plugin:$|add"})",
          R"({"id":ID,"cmd":"plugin:$|batch_add","args":{"models":[]}} x)",
          R"({"id":ID,"cmd":"plugin:$|batch_add"})",
      },
      "user_msg_store", "user_msg");
}

TEST_F(StoresTextRoad, UpdataBatchAnswersAndStoresAsTheGeneralRoad) {
  // One stored session before each call: a model with its user id only
  // renews its stamp and reply time.
  auto seed = [&] {
    ASSERT_TRUE(
        h.call("plugin:user_session_store|updata_session", {{"data", session("u-stored")}}).ok);
  };
  expect_same(
      {
          call("updata_batch", models({})),
          call("updata_batch", models({session("u-1"), session("u-stored", {{"CsimRelpyTime", 7}}),
                                       session("u-2", {{"UserNick", "中\n\"文"}})})),
          call("updata_batch", models({session("u-1"), session("u-1")})),
          call("updata_batch", models({session("u-1"), session("u-2", {{"IsStar", 1}})})),
          call("updata_batch", models({session("u-1", {{"CsimRelpyTime", 2147483648LL}})})),
          call("updata_batch", models({session("u-1", {{"NewMsgTime", 1.5}})})),
          call("updata_batch", models({session("u-1"), json::array({0, "u-3"})})),
          call("updata_batch", "{\"models\":[" +
                                   edit(session("u-1").dump(), "\"UserId\":\"u-1\"",
                                        "\"UserId\":\"u-1\",\"UserId\":\"u-9\"") +
                                   "]}"),
          call("updata_batch",
               "{\"models\":[" +
                   edit(session("u-1").dump(), "\"UserId\":\"u-1\"", R"("\u0055serId":"u-\"1\\")") +
                   "]}"),
          call("updata_batch", "{\"\\u006dodels\":[" + session("u-stored").dump() + "]}"),
          call("updata_batch",
               models({session("u-1", {{"SessionOrder", 9223372036854775807LL}}),
                       session("u-2", {{"SessionOrder", 9223372036854775808ULL}})})),
      },
      "user_session_store", "user_session", seed);
}

} // namespace
