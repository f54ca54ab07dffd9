// A stored text that another program wrote without UTF-8 still gets the
// page an answer: the reply carries U+FFFD for the bad bytes.
#include "store_fixture.hpp"

using stores_test::json;
using stores_test::StoreTest;

namespace {
const std::string P = "plugin:user_session_store|";
const std::string M = "plugin:user_msg_store|";
} // namespace

TEST_F(StoreTest, RowsWithBytesThatAreNotUtf8AreAnsweredWithReplacements) {
  init("user_session_store", file);
  ASSERT_TRUE(call(P + "updata_session", {{"data", stores_test::session("42")}}).ok);
  // X'FF41' is byte 0xFF then 'A'. 0xFF can never appear in UTF-8, so the reply must carry U+FFFD
  // followed by A.
  sql("UPDATE user_session SET user_nick = CAST(X'FF41' AS TEXT)");
  const auto msgs = dir.path("msgs.db");
  init("user_msg_store", msgs);
  ASSERT_TRUE(call(M + "add", {{"model", stores_test::message(1, 42)}}).ok);
  // The message store uses its own file, so the raw update goes through sql_on with that path and
  // not the fixture's file.
  sql_on(msgs, "UPDATE user_msg SET message = CAST(X'41FE' AS TEXT)");
  struct Case {
    std::string cmd;
    json args;
    std::string key;
    std::string text;
  };
  const Case cases[] = {
      {P + "get_all", json::object(), "UserNick", "\uFFFDA"},
      {P + "get_page_all", {{"index", 0}}, "UserNick", "\uFFFDA"},
      {P + "get_user", {{"userId", "42"}}, "UserNick", "\uFFFDA"},
      {M + "get_by_user_id", {{"userId", "42"}, {"count", 10}}, "Message", "A\uFFFD"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cmd);
    const auto r = call(c.cmd, c.args);
    ASSERT_TRUE(r.ok) << r.value;
    // List commands answer an array, so the first row is checked; get_user answers the record
    // itself.
    const auto &row = r.value.is_array() ? r.value.at(0) : r.value;
    EXPECT_EQ(row.at(c.key), c.text);
  }
}
