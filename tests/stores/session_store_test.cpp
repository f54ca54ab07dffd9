// The session store through the command road: JSON arguments in, exact reply
// texts out, and the file as the sqlite3 tool sees it.
#include "store_fixture.hpp"

#include <algorithm>
#include <string>
#include <vector>

using namespace stores_test;

namespace {

const std::string P = "plugin:user_session_store|";
constexpr std::int64_t T = 1714000000000; // the fixture's clock
// Seven days in milliseconds: 7 × 24 × 3600 × 1000.
constexpr std::int64_t kWeekMs = 604800000;

// get_user's answer for a user id with no row: every field at its zero value, Id included.
const char *kEmptyRecord =
    R"({"Id":0,"UserId":"","UserHeadUrl":"","UserNick":"","UserUserName":"","RobotId":"",)"
    R"("RobotUserName":"","RobotNick":"","RobotRobotType":0,"RobotHeadUrl":"","SessionOrder":0,)"
    R"("NewMsgType":0,"NewMsgContent":"","NewMsgTime":0,"UpdateTime":0,"IsStar":false,)"
    R"("StarTime":0,"CsimRelpyTime":0,"NewMsgModelId":""})";

// What a store answers for `sent` once stored as row `id` at `stamp`.
std::string stored(json sent, int id, std::int64_t stamp) {
  // The store assigns Id and UpdateTime; every other field is answered as sent.
  sent["Id"] = id;
  sent["UpdateTime"] = stamp;
  return sent.dump();
}

// Before any init_connect in this process (each test runs in its own process
// under ctest; this one comes first for a plain run of the binary).
TEST(StoresSessionFresh, BeforeInitConnectNothingIsRecordedAndNoTableExists) {
  db_test::TempDir dir;
  testing_support::Harness h({user_session_store::init()});
  EXPECT_EQ(h.call(P + "is_init").value, json(false));
  // Without init_connect, get_all answers an error instead of an empty list, and no file appears
  // in the temporary directory.
  const auto r = h.call(P + "get_all");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Query Error: no such table: user_session");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path("")));
}

class StoresSession : public StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The session store prints a bare db_path line, without the message store's prefix.
    EXPECT_EQ(init("user_session_store", file), "db_path: " + file.string() + "\n");
  }
  std::string count() { return sql(R"(SELECT count(*) FROM "user_session")"); }
  // Stores a session by updata_session at clock `at`.
  void seed(const json &s, std::int64_t at) {
    set_clock(at);
    // An ASSERT inside this void helper only returns from seed; the test goes on after a failed
    // seed.
    ASSERT_TRUE(call(P + "updata_session", {{"data", s}}).ok);
  }
};

TEST_F(StoresSession, InitConnectMigratesOnceAndRecordsEvenAFailedPath) {
  EXPECT_EQ(call(P + "is_init").value, json(true));
  // Five migration rows; the dump taken next must be unchanged after the second init_connect.
  EXPECT_EQ(sql(R"(SELECT count(*) FROM "schema_migrations")"), "5");
  const std::string before = sql(".dump");
  // Again on the same file: the line again, nothing applied.
  EXPECT_EQ(init("user_session_store", file), "db_path: " + file.string() + "\n");
  EXPECT_EQ(sql(".dump"), before);

  const auto missing = dir.path("no-such-folder/sessionv3.db");
  ::testing::internal::CaptureStdout();
  const auto r = call(P + "init_connect", {{"dbPath", missing.string()}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "db_path: " + missing.string() + "\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Connection Error: unable to open database file");
  // A failed open still leaves is_init true, because the path is recorded before the open is
  // tried.
  EXPECT_EQ(call(P + "is_init").value, json(true));
  // Later commands follow the recorded path, so they fail the same way.
  EXPECT_EQ(text(P + "get_all"), "error: Connection Error: unable to open database file");
  // A batch reads its list before the file: a list that does not read fails first.
  EXPECT_EQ(text(P + "updata_batch", {{"models", {session("a")}}}),
            "error: Connection Error: unable to open database file");
  EXPECT_EQ(text(P + "updata_batch", {{"models", {session("a"), json{{"Id", 0}}}}}),
            "error: invalid args `models` for command `updata_batch`: missing field `UserId`");
}

TEST_F(StoresSession, ASecondPathRepointsLaterCommands) {
  seed(session("a"), T);
  const auto second = dir.path("second.db");
  // get_all now reads the new empty file, while count() still reads the fixture's first file,
  // where the row stays.
  init("user_session_store", second);
  EXPECT_EQ(text(P + "get_all"), "[]");
  EXPECT_EQ(count(), "1");
}

struct NotFoundCase {
  const char *command;
  json args;
  const char *reply;
};

TEST_F(StoresSession, NotFoundAnswersDifferByCommand) {
  seed(session("Abc"), T);
  // The store's not-found error, compared as answered.
  const std::string nf = "error: RecordNotFound Error: 未找到记录";
  // get_user answers an empty record and update_csim_reply_time answers false, while the others
  // answer the not-found error. remove_user answers null whether or not a row matched. User ids
  // match with letter case, so "abc" does not find "Abc".
  const std::vector<NotFoundCase> cases = {
      {"get_user", {{"userId", "nobody"}}, kEmptyRecord},
      {"get_user", {{"userId", "abc"}}, kEmptyRecord}, // letter case counts
      {"get_user_byid", {{"userId", "nobody"}}, nf.c_str()},
      {"get_user_byid", {{"userId", "abc"}}, nf.c_str()},
      {"update_msg",
       {{"data",
         {{"UserId", "nobody"},
          {"NewMsgType", 1},
          {"NewMsgContent", "x"},
          {"NewMsgTime", 5},
          {"SessionOrder", 1}}}},
       nf.c_str()},
      {"set_star", {{"userId", "nobody"}, {"isStar", true}}, nf.c_str()},
      {"update_csim_reply_time", {{"userId", "nobody"}, {"time", 5}}, "false"},
      {"remove_user", {{"userIds", {"nobody", "abc"}}}, "null"},
  };
  const std::string before = sql(R"(SELECT * FROM "user_session")");
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    EXPECT_EQ(text(P + c.command, c.args), c.reply);
  }
  // No command in the table changed any row.
  EXPECT_EQ(sql(R"(SELECT * FROM "user_session")"), before);
}

TEST_F(StoresSession, ReadsOfAStoredSession) {
  const json s = session("u1");
  seed(s, T);
  EXPECT_EQ(text(P + "get_user", {{"userId", "u1"}}), stored(s, 1, T));
  // Both lookups answer the same record; as the first insert, the row has id 1.
  EXPECT_EQ(text(P + "get_user_byid", {{"userId", "u1"}}), stored(s, 1, T));
  EXPECT_EQ(text(P + "get_all"), "[" + stored(s, 1, T) + "]");
}

TEST_F(StoresSession, GetRecordedByIdsAnswersWhatTheAgentRecordedOfTheNamedIdsOnly) {
  seed(session("a", {{"IsStar", true}, {"StarTime", 1714000000123}, {"CsimRelpyTime", 1714000}}),
       T);
  seed(session("b"), T);
  seed(session("c", {{"IsStar", true}}), T);
  // The recorded view holds only UserId, IsStar, StarTime and CsimRelpyTime, answered exactly as
  // stored.
  const std::string a =
      R"({"UserId":"a","IsStar":true,"StarTime":1714000000123,"CsimRelpyTime":1714000})";
  const std::string b = R"({"UserId":"b","IsStar":false,"StarTime":0,"CsimRelpyTime":0})";
  const auto recorded = [&](const json &ids) {
    const auto r = call(P + "get_recorded_byids", {{"userIds", ids}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    std::vector<std::string> out;
    for (const auto &row : r.value)
      out.push_back(row.dump());
    // Sorted because the order of rows in the reply is not checked.
    std::sort(out.begin(), out.end());
    return out;
  };
  // "nobody" and "A" (case differs) add nothing; c is starred but not named, so it is absent.
  EXPECT_EQ(recorded({"b", "nobody", "a", "A"}), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(recorded(json::array()).empty());
  // More ids than one statement binds: every chunk is read.
  json many = json::array();
  for (int i = 0; i < 1200; ++i)
    many.push_back("x" + std::to_string(i));
  // a comes first and b last among 1200 ids, so a reply missing either shows that a chunk of ids
  // went unread.
  many[0] = "a";
  many[1199] = "b";
  EXPECT_EQ(recorded(many), (std::vector<std::string>{a, b}));
}

TEST_F(StoresSession, UpdataSessionInsertsThenOverwritesEveryColumnButId) {
  // The caller's Id and UpdateTime (seconds here) are never used.
  const json first = session("u1", {{"Id", 42}, {"UpdateTime", 1700000000}});
  // Id 42 comes back as 1 and UpdateTime as the clock's T; everything else is as sent.
  EXPECT_EQ(text(P + "updata_session", {{"data", first}}), stored(first, 1, T));

  set_clock(T + 5);
  const json second = session("u1", {{"Id", 99},
                                     {"UserNick", "new nick"},
                                     {"IsStar", true},
                                     {"StarTime", 5},
                                     {"CsimRelpyTime", 7},
                                     {"NewMsgModelId", ""}});
  // The second write to u1 overwrites nick, star, star time and reply time but keeps id 1; the
  // stamp is T+5.
  EXPECT_EQ(text(P + "updata_session", {{"data", second}}), stored(second, 1, T + 5));
  EXPECT_EQ(sql(R"(SELECT "id", "user_nick", "is_star", "star_time", "csim_relpy_time",)"
                R"( "update_time" FROM "user_session")"),
            "1|new nick|1|5|7|1714000000005");
}

TEST_F(StoresSession, StampsAreMillisecondsByTheSystemClock) {
  use_system_clock();
  const auto r = call(P + "updata_session", {{"data", session("u1")}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // A stamp in milliseconds has 13 decimal digits, while one in seconds would have 10.
  EXPECT_EQ(std::to_string(r.value["UpdateTime"].get<std::int64_t>()).size(), 13u);
}

TEST_F(StoresSession, UpdataBatchOfNewAndStoredSessions) {
  seed(session("s", {{"UserNick", "old"}, {"IsStar", true}, {"StarTime", 9}, {"CsimRelpyTime", 5}}),
       T - 1000);
  set_clock(T);
  const json models = {
      session("s", {{"UserNick", "ignored"}, {"IsStar", false}, {"CsimRelpyTime", 0}}),
      session("a"), session("b")};
  // updata_batch answers the text 0. For the stored s it keeps nick, star and star time, takes the
  // new reply time 0 and restamps it. New users a and b get ids 2 and 3 in list order.
  EXPECT_EQ(text(P + "updata_batch", {{"models", models}}), "0");
  EXPECT_EQ(sql(R"(SELECT "id", "user_id", "user_nick", "is_star", "star_time", "csim_relpy_time",)"
                R"( "update_time" FROM "user_session" ORDER BY "id")"),
            "1|s|old|1|9|0|1714000000000\n"
            "2|a|nick-a|0|0|0|1714000000000\n"
            "3|b|nick-b|0|0|0|1714000000000");
  // An empty batch also answers 0 and adds nothing.
  EXPECT_EQ(text(P + "updata_batch", {{"models", json::array()}}), "0");
  EXPECT_EQ(count(), "3");
}

// `n` new sessions between `first` (a user id; none when empty) and `last`
// (that user id's session again when a text, else the record itself).
json many(const std::string &first, int n, json last = nullptr) {
  // Example: many("s", 600) gives s, n-0..n-599, then s again with CsimRelpyTime 9, which is 602
  // models; many("", 600, r) gives the 600 followed by r.
  json out = json::array();
  if (!first.empty())
    out.push_back(session(first));
  for (int i = 0; i < n; ++i)
    out.push_back(session("n-" + std::to_string(i)));
  if (last.is_null() && !first.empty())
    last = session(first, {{"CsimRelpyTime", 9}});
  if (!last.is_null())
    out.push_back(last);
  return out;
}

TEST_F(StoresSession, UpdataBatchOfALongListWithAStoredSessionTwice) {
  seed(session("s", {{"UserNick", "old"}, {"CsimRelpyTime", 5}}), T - 1000);
  set_clock(T, 1);
  // 602 readings run from T to T+601. The second s comes last, so it gets T+601 and reply time 9,
  // while its nick stays "old".
  EXPECT_EQ(text(P + "updata_batch", {{"models", many("s", 600)}}), "0");
  EXPECT_EQ(sql(R"(SELECT "id", "user_nick", "csim_relpy_time", "update_time" FROM "user_session")"
                R"( WHERE "user_id" = 's')"),
            "1|old|9|1714000000601"); // one stamp per session, the last for s
  // 601 rows: s and the 600 new sessions.
  EXPECT_EQ(count(), "601");
}

TEST_F(StoresSession, UpdataBatchIsAllOrNothing) {
  seed(session("s", {{"CsimRelpyTime", 5}}), T - 1000);
  const std::string before = sql(R"(SELECT * FROM "user_session")");
  set_clock(T);
  struct Case {
    const char *name;
    json models;
    const char *reply;
  };
  // Each case fails somewhere in its list, after valid new sessions and, in the first, after a
  // refresh of s. In the third the duplicate comes 600 sessions after its first use.
  const std::vector<Case> cases = {
      {"a new user id twice",
       {session("s", {{"CsimRelpyTime", 9}}), session("a"), session("a")},
       "error: Execution Error: UNIQUE constraint failed: user_session.user_id"},
      {"the third model does not read",
       {session("a"), session("b"), json{{"Id", 0}}},
       "error: invalid args `models` for command `updata_batch`: missing field `UserId`"},
      {"a new user id again a chunk's worth of sessions later", many("a", 600),
       "error: Execution Error: UNIQUE constraint failed: user_session.user_id"},
      {"a model late in a long list does not read", many("", 600, json{{"Id", 0}}),
       "error: invalid args `models` for command `updata_batch`: missing field `UserId`"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(P + "updata_batch", {{"models", c.models}}), c.reply);
    // All or nothing: neither the earlier new sessions nor the refresh of s survive the failure.
    EXPECT_EQ(sql(R"(SELECT * FROM "user_session")"), before);
  }
}

// A stored row as another writer may have left it: the batch reads it as
// the record does, failing where the record's reading fails and writing the
// star back as the record holds it.
TEST_F(StoresSession, UpdataBatchReadsAStoredRowAsTheRecordDoes) {
  struct Case {
    const char *name;
    const char *left; // the stored row's change
    const char *reply;
    const char *after; // user nick, star, star time, reply time, stamp
  };
  // Stored stars of 2 and -1 read as true and are written back as 1. The nick stays "old" while
  // the new reply time and stamp are written. A NULL nick, or a reply time beyond i32, fails the
  // batch and leaves reply time 5 and stamp T-1000.
  const std::vector<Case> cases = {
      {"a star stored as 2", R"("is_star" = 2)", "0", "old|1|9|7|1714000000000"},
      {"a star stored as -1", R"("is_star" = -1)", "0", "old|1|9|7|1714000000000"},
      {"no star", R"("is_star" = 0)", "0", "old|0|9|7|1714000000000"},
      {"a NULL nick", R"("user_nick" = NULL)",
       "error: Type Error: A null value was encountered while decoding user_nick",
       "|1|9|5|1713999999000"},
      {"a reply time beyond 32 bits", R"("csim_relpy_time" = 4294967296)",
       "error: Query Error: error occurred while decoding column \"csim_relpy_time\": integer "
       "4294967296 is out of range for i32",
       "old|1|9|4294967296|1713999999000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sql(R"(DELETE FROM "user_session")");
    seed(session("s",
                 {{"UserNick", "old"}, {"IsStar", true}, {"StarTime", 9}, {"CsimRelpyTime", 5}}),
         T - 1000);
    // c.left follows SET with no WHERE, changing the one seeded row.
    sql(std::string(R"(UPDATE "user_session" SET )") + c.left);
    set_clock(T);
    EXPECT_EQ(text(P + "updata_batch",
                   {{"models", {session("s", {{"UserNick", "new"}, {"CsimRelpyTime", 7}})}}}),
              c.reply);
    EXPECT_EQ(sql(R"(SELECT "user_nick", "is_star", "star_time", "csim_relpy_time", "update_time")"
                  R"( FROM "user_session")"),
              c.after);
  }
}

TEST_F(StoresSession, UpdateMsgWritesTheSummaryOnly) {
  seed(session("u1"), T - 1000);
  set_clock(T);
  // NewMsgModelId "zzz" is sent but the answer keeps the session's own, so only type, content,
  // time and order are written.
  const json data = {{"UserId", "u1"},         {"NewMsgType", 2},
                     {"NewMsgContent", "pic"}, {"NewMsgTime", 1714000001000},
                     {"SessionOrder", 77},     {"NewMsgModelId", "zzz"}};
  const json expected = session("u1", {{"NewMsgType", 2},
                                       {"NewMsgContent", "pic"},
                                       {"NewMsgTime", 1714000001000},
                                       {"SessionOrder", 77}});
  // UpdateTime is restamped to T; id stays 1.
  EXPECT_EQ(text(P + "update_msg", {{"data", data}}), stored(expected, 1, T));
}

TEST_F(StoresSession, SetStarStampsStarTimeEitherWay) {
  seed(session("u1"), T - 1000);
  for (const bool star : {true, false}) {
    SCOPED_TRACE(star);
    set_clock(T, 1); // star_time is read first, update_time one tick later
    // StarTime is stamped T whether the star is set or cleared.
    const json expected = session("u1", {{"IsStar", star}, {"StarTime", T}});
    EXPECT_EQ(text(P + "set_star", {{"userId", "u1"}, {"isStar", star}}),
              stored(expected, 1, T + 1));
  }
}

TEST_F(StoresSession, UpdateCsimReplyTimeStoresTheTimeAsGiven) {
  seed(session("u1"), T - 1000);
  set_clock(T);
  // The time is stored unconverted, beside an update_time taken from the millisecond clock.
  EXPECT_EQ(text(P + "update_csim_reply_time", {{"userId", "u1"}, {"time", 1714000000}}), "true");
  EXPECT_EQ(sql(R"(SELECT "csim_relpy_time", "update_time" FROM "user_session")"),
            "1714000000|1714000000000");
}

TEST_F(StoresSession, RemoveUserDeletesTheNamedRows) {
  struct Case {
    json ids;
    const char *left;
  };
  // An empty list, and ids that match nothing (including "A", because letter case counts), delete
  // nothing.
  const std::vector<Case> cases = {
      {json::array(), "a,b,c"}, {{"x", "A"}, "a,b,c"}, {{"a", "c"}, "b"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ids.dump());
    sql(R"(DELETE FROM "user_session")");
    for (const char *u : {"a", "b", "c"})
      seed(session(u), T);
    EXPECT_EQ(text(P + "remove_user", {{"userIds", c.ids}}), "null");
    EXPECT_EQ(sql(R"(SELECT group_concat("user_id") FROM (SELECT "user_id" FROM "user_session")"
                  R"( ORDER BY "user_id"))"),
              c.left);
  }
}

TEST_F(StoresSession, ClearUserDropsWhatIsOlderThanSevenDays) {
  // One millisecond older than a week before T: dropped.
  seed(session("older"), T - 604800001);
  seed(session("cutoff"), T - kWeekMs); // exactly at the cut-off: kept
  seed(session("recent"), T - 604799000);
  set_clock(T);
  // Rows whose update_time equals now minus kWeekMs are kept; only strictly older rows are
  // dropped.
  EXPECT_EQ(text(P + "clear_user"), "null");
  EXPECT_EQ(sql(R"(SELECT group_concat("user_id") FROM "user_session")"), "cutoff,recent");
}

TEST_F(StoresSession, PagesOfAHundredNewestFirst) {
  json models = json::array();
  for (int i = 0; i < 250; ++i)
    models.push_back(session("u" + std::to_string(i)));
  set_clock(T, 1); // one stamp per row, in batch order
  ASSERT_EQ(text(P + "updata_batch", {{"models", models}}), "0");

  // The UserIds of one page, in reply order.
  auto user_ids = [&](const char *cmd, std::uint64_t index) {
    const auto r = call(P + cmd, {{"index", index}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    std::vector<std::string> out;
    for (const auto &m : r.value)
      out.push_back(m["UserId"]);
    return out;
  };
  // The 250 rows carry stamps T..T+249 in batch order, so page 0 starts at the newest, u249, and
  // page 2 holds the last 50, u49 down to u0.
  struct Case {
    std::uint64_t index;
    std::size_t size;
    const char *first, *last;
  };
  // Pages far beyond the end, whose offset does not fit in 64 bits, are
  // empty too (index x 100 would wrap to 84, or to -100 and so to 0).
  for (const Case &c : std::vector<Case>{{0, 100, "u249", "u150"},
                                         {1, 100, "u149", "u50"},
                                         {2, 50, "u49", "u0"},
                                         {3, 0, "", ""},
                                         {92233720368547758, 0, "", ""},
                                         {184467440737095517, 0, "", ""},
                                         {18446744073709551615u, 0, "", ""}}) {
    SCOPED_TRACE(c.index);
    const auto ids = user_ids("get_page_all", c.index);
    // ASSERT so that front() and back() are never read from an empty page.
    ASSERT_EQ(ids.size(), c.size);
    if (c.size) {
      EXPECT_EQ(ids.front(), c.first);
      EXPECT_EQ(ids.back(), c.last);
    }
  }

  // Starred rows only, by update_time rather than star_time: u10 starred
  // first but written last.
  for (const char *u : {"u10", "u20", "u30"})
    ASSERT_TRUE(call(P + "set_star", {{"userId", u}, {"isStar", true}}).ok);
  // Restamps u10 last, so it leads the starred page although it was starred first.
  ASSERT_TRUE(call(P + "update_csim_reply_time", {{"userId", "u10"}, {"time", 1}}).ok);
  EXPECT_EQ(user_ids("get_user_bystar", 0), (std::vector<std::string>{"u10", "u30", "u20"}));
  EXPECT_TRUE(user_ids("get_user_bystar", 1).empty());
  EXPECT_TRUE(user_ids("get_user_bystar", 184467440737095517).empty());
  EXPECT_TRUE(user_ids("get_user_bystar", 18446744073709551615u).empty());
}

TEST_F(StoresSession, ArgumentErrorsLeaveTheStoreUntouched) {
  struct Case {
    const char *command;
    json args;
    const char *reply;
  };
  // index must be a u64 and isStar a JSON boolean. time must be an i32, and 2147483648 is one past
  // its maximum. Command names match exactly, so Get_all is not found.
  const std::vector<Case> cases = {
      {"get_page_all",
       {{"index", -1}},
       "invalid args `index` for command `get_page_all`: invalid value: integer `-1`, expected "
       "u64"},
      {"get_page_all",
       {{"index", 1.5}},
       "invalid args `index` for command `get_page_all`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"get_user_bystar", json::object(),
       "invalid args `index` for command `get_user_bystar`: command get_user_bystar missing "
       "required key index"},
      {"get_user",
       {{"user_id", "u1"}},
       "invalid args `userId` for command `get_user`: command get_user missing required key "
       "userId"},
      {"set_star",
       {{"userId", "u1"}, {"isStar", 1}},
       "invalid args `isStar` for command `set_star`: invalid type: integer `1`, expected a "
       "boolean"},
      {"update_csim_reply_time",
       {{"userId", "u1"}, {"time", 2147483648}},
       "invalid args `time` for command `update_csim_reply_time`: invalid value: integer "
       "`2147483648`, expected i32"},
      {"updata_session",
       {{"data", session("u1", {{"IsStar", 1}})}},
       "invalid args `data` for command `updata_session`: invalid type: integer `1`, expected a "
       "boolean"},
      {"remove_user",
       {{"userIds", "u1"}},
       "invalid args `userIds` for command `remove_user`: invalid type: string \"u1\", expected a "
       "sequence"},
      {"Get_all", json::object(), "command Get_all not found"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(text(P + c.command, c.args), std::string("error: ") + c.reply);
  }
  // 0 rows: none of these calls reached the table.
  EXPECT_EQ(count(), "0");
}

TEST_F(StoresSession, AClockBeforeTheEpochFailsTheWrites) {
  seed(session("u1"), T);
  const std::string before = sql(R"(SELECT * FROM "user_session")");
  // Every write that stamps from a clock before the epoch answers this error.
  const std::string clock_error = "error: second time provided was later than self";
  struct Case {
    std::int64_t clock;
    const char *command;
    json args;
  };
  const std::vector<Case> cases = {
      {-1, "updata_session", {{"data", session("u2")}}},
      {-1, "updata_session", {{"data", session("u1")}}},
      {-1, "updata_batch", {{"models", {session("u2")}}}},
      {-1, "set_star", {{"userId", "u1"}, {"isStar", true}}},
      {-1, "update_csim_reply_time", {{"userId", "u1"}, {"time", 3}}},
      // Seven days after the epoch less a millisecond: the cut-off precedes it.
      {kWeekMs - 1, "clear_user", json::object()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    set_clock(c.clock);
    EXPECT_EQ(text(P + c.command, c.args), clock_error);
  }
  // Even the updata_session for the stored u1 left its row untouched.
  EXPECT_EQ(sql(R"(SELECT * FROM "user_session")"), before);
}

TEST_F(StoresSession, ARowWithANullColumnFailsTheWholeRead) {
  seed(session("u1"), T);
  // As a file from before the column got its values would hold it.
  sql(R"(INSERT INTO "user_session" ("user_id", "update_time", "robot_robot_type",)"
      R"( "session_order", "new_msg_type", "new_msg_time", "user_head_url", "user_nick",)"
      R"( "user_user_name", "robot_id", "robot_user_name", "robot_nick", "robot_head_url",)"
      R"( "new_msg_content") VALUES ('u2', 1, 0, 0, 0, 0, '', '', '', '', '', '', '', ''))");
  // The insert leaves new_msg_model_id out, so u2 holds NULL there.
  const std::string null_error =
      "error: Type Error: A null value was encountered while decoding new_msg_model_id";
  // One undecodable row fails the whole list, not just its own entry.
  EXPECT_EQ(text(P + "get_all"), null_error);
  EXPECT_EQ(text(P + "get_page_all", {{"index", 0}}), null_error);
  EXPECT_EQ(text(P + "get_user", {{"userId", "u2"}}), null_error);
  // A read that selects only u1 never meets u2's NULL, so it succeeds.
  EXPECT_EQ(text(P + "get_user", {{"userId", "u1"}}), stored(session("u1"), 1, T));
}

} // namespace
