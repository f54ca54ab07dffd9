// The message store through the command road: JSON arguments in, exact reply
// texts out, the file as the sqlite3 tool sees it, and the diagnostic record
// of a failed batch.
#include "store_fixture.hpp"

#include <mutex>
#include <string>
#include <vector>

using namespace stores_test;

namespace {

const std::string P = "plugin:user_msg_store|";
constexpr std::int64_t T = 1714000000000; // the fixture's clock

// The diagnostic records raised while one is alive.
class Records {
public:
  // The receiver is one process-wide slot. Constructing a Records replaces any earlier receiver
  // and destroying one clears it, so only one Records at a time gets the records.
  Records() {
    user_msg_store::set_diagnostic_receiver([this](const user_msg_store::Diagnostic &d) {
      // The lock pairs with take() so that a record raised on a store thread is neither torn nor
      // lost.
      std::lock_guard lock(mutex_);
      // Every diagnostic in these tests is expected at Warn; any other level fails the running
      // test.
      EXPECT_EQ(d.level, user_msg_store::Diagnostic::Level::Warn);
      messages_.push_back(d.message);
    });
  }
  ~Records() { user_msg_store::set_diagnostic_receiver(nullptr); }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // Swaps in an empty vector, so each take() answers only what arrived since the previous one.
    return std::exchange(messages_, {});
  }

private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// What the store answers for `sent` once stored at `stamp`.
json stored(json sent, std::int64_t stamp) {
  // AddTime is answered as a decimal string, not a number, and replaces whatever AddTime was sent.
  sent["AddTime"] = std::to_string(stamp);
  return sent;
}

// With no init_connect, is_init is false. batch_add answers false and raises a Warn record instead
// of an error, while add answers an error. The temporary directory stays empty, so neither command
// created a file.
TEST(StoresMsgFresh, BeforeInitConnectNothingIsRecordedAndNothingIsKept) {
  db_test::TempDir dir;
  Records records;
  testing_support::Harness h({user_msg_store::init()});
  EXPECT_EQ(h.call(P + "is_init").value, json(false));
  EXPECT_EQ(h.call(P + "batch_add", {{"models", {message(1, 5)}}}).value, json(false));
  // A failed batch_add is reported only through the receiver, as "batch_add error" and the error
  // text run together, while the command itself answers a plain false.
  EXPECT_EQ(records.take(),
            (std::vector<std::string>{"batch_add errorQuery Error: no such table: user_msg"}));
  const auto r = h.call(P + "add", {{"model", message(1, 5)}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Execution Error: no such table: user_msg");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path("")));
}

class StoresMsg : public StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    // init answers what init_connect printed; the message store's line starts with its own prefix.
    EXPECT_EQ(init("user_msg_store", file), "msg store db_path: " + file.string() + "\n");
  }
  std::string rows() {
    // id|message|add_time per row, ordered by id, in the sqlite3 tool's output form.
    return sql(R"(SELECT "id", "message", "add_time" FROM "user_msg" ORDER BY "id")");
  }
  void seed(const json &m, std::int64_t at) {
    // The stamp comes from the fixture clock, so the clock is set before the add; add answers the
    // text true.
    set_clock(at);
    ASSERT_EQ(text(P + "add", {{"model", m}}), "true");
  }
  Records records;
};

TEST_F(StoresMsg, InitConnectRecordsTheEvenAFailedPath) {
  EXPECT_EQ(call(P + "is_init").value, json(true));
  // Five migration rows. The second init_connect below must leave the whole .dump identical, so it
  // applies no migration twice.
  EXPECT_EQ(sql(R"(SELECT count(*) FROM "schema_migrations")"), "5");
  const std::string before = sql(".dump");
  EXPECT_EQ(init("user_msg_store", file), "msg store db_path: " + file.string() + "\n");
  EXPECT_EQ(sql(".dump"), before);

  const auto missing = dir.path("no-such-folder/msg.db");
  ::testing::internal::CaptureStdout();
  // The path is printed before the open fails, and is_init stays true after it, so this unopenable
  // path is what later commands use.
  const auto r = call(P + "init_connect", {{"dbPath", missing.string()}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "msg store db_path: " + missing.string() + "\n");
  EXPECT_EQ(r.value, "Connection Error: unable to open database file");
  EXPECT_EQ(call(P + "is_init").value, json(true));
  // Only an unopenable file makes batch_add answer an error.
  EXPECT_EQ(text(P + "batch_add", {{"models", json::array()}}),
            "error: Connection Error: unable to open database file");
  // The list is read before the file is opened: its failure comes first.
  EXPECT_EQ(text(P + "batch_add", {{"models", {message(1, 5), json::array({"1"})}}}),
            "error: invalid args `models` for command `batch_add`: invalid length 1, expected "
            "struct Model with 24 elements");
  // None of these failures went through the diagnostic receiver: the connection and argument
  // errors are answered as errors.
  EXPECT_TRUE(records.take().empty());
}

TEST_F(StoresMsg, AddStampsAddTimeAndKeepsEverythingElseAsSent) {
  // Id -1, a sent AddTime of "99" and a quote holding non-ASCII text all go in; on the way back
  // only AddTime differs, as stored() builds it.
  const json m =
      message(-1, 5, {{"AddTime", "99"}, {"Qoute", {{"user_nick", "A"}, {"message", "引用"}}}});
  seed(m, T);
  EXPECT_EQ(text(P + "get_by_user_id", {{"userId", "5"}, {"count", 10}}),
            json::array({stored(m, T)}).dump());
  // The same id again: refused, the stored row (its add_time too) stays.
  set_clock(T + 7);
  // The clock has moved to T+7, but the insert is refused, so the row keeps its first stamp T as
  // well as its first text.
  EXPECT_EQ(text(P + "add", {{"model", message(-1, 5, {{"Message", "other"}})}}),
            "error: Execution Error: UNIQUE constraint failed: user_msg.id");
  EXPECT_EQ(rows(), "-1|text -1|1714000000000");
}

TEST_F(StoresMsg, GetByUserIdNewestFirstAtMostCount) {
  for (int id = 1; id <= 3; ++id)
    seed(message(id, 5), T);
  seed(message(4, 6), T);
  seed(message(5, -5), T);
  // Builds the expected reply for the listed ids in the order given; only id 5 belongs to user -5.
  auto ids = [](const std::vector<int> &list) {
    json out = json::array();
    for (int id : list)
      out.push_back(stored(message(id, id == 5 ? -5 : 5), T));
    return out.dump();
  };
  struct Case {
    const char *user_id;
    json count;
    std::string reply;
  };
  const std::string bad = "error: invalid userId ";
  // userId is parsed as a signed 64-bit integer: a leading + is taken but spaces are not, and text
  // outside the i64 range is refused. count must be a non-negative integer that also fits i64. All
  // rows share stamp T, and with count 2 user 5 gets ids 3 and 2, so equal stamps come highest id
  // first.
  const std::vector<Case> cases = {
      {"5", 0, "[]"},
      {"5", 2, ids({3, 2})},
      {"5", 10, ids({3, 2, 1})},
      {"+5", 10, ids({3, 2, 1})},
      {"-5", 10, ids({5})},
      {"8", 10, "[]"},
      {"abc", 10, bad + "\"abc\": invalid digit found in string"},
      {"", 10, bad + "\"\": cannot parse integer from empty string"},
      {" 5", 10, bad + "\" 5\": invalid digit found in string"},
      {"5 ", 10, bad + "\"5 \": invalid digit found in string"},
      {"+", 10, bad + "\"+\": invalid digit found in string"},
      {"9223372036854775808", 10,
       bad + "\"9223372036854775808\": number too large to fit in target type"},
      {"-9223372036854775809", 10,
       bad + "\"-9223372036854775809\": number too small to fit in target type"},
      {"5", 9223372036854775808ULL,
       "error: count 9223372036854775808 does not fit in a signed 64-bit integer"},
      {"5", -1,
       "error: invalid args `count` for command `get_by_user_id`: invalid value: integer `-1`, "
       "expected u64"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("userId ") + c.user_id + " count " + c.count.dump());
    EXPECT_EQ(text(P + "get_by_user_id", {{"userId", c.user_id}, {"count", c.count}}), c.reply);
  }
  // The smallest and largest ids read.
  seed(message(6, INT64_MIN), T);
  EXPECT_EQ(
      call(P + "get_by_user_id", {{"userId", "-9223372036854775808"}, {"count", 1}}).value.size(),
      1u);
}

TEST_F(StoresMsg, BatchAddInsertsOrRefreshesAllOrNothing) {
  struct Case {
    const char *name;
    json models;
    std::int64_t clock;
    const char *reply;
    const char *rows; // after the batch; the seed is 1|text 1|5 and 2|text 2|5
    const char *record;
  };
  // With set_clock(T, 1), successive readings are T, T+1, and so on. New ids 10 and 11 get T and
  // T+1, and 11's sent "3" is ignored. A stored id keeps its text and only gets a new add_time. If
  // any message fails, every earlier insert and refresh in the batch is undone. A clock at -1
  // fails the batch with a duration error.
  const std::vector<Case> cases = {
      {"an empty list", json::array(), T, "true", "1|text 1|5\n2|text 2|5", nullptr},
      {"new messages, stamped one by one",
       {message(10, 5), message(11, 5, {{"AddTime", "3"}})},
       T,
       "true",
       "1|text 1|5\n2|text 2|5\n10|text 10|1714000000000\n11|text 11|1714000000001",
       nullptr},
      {"a stored id keeps its values, add_time only",
       {message(1, 5, {{"Message", "changed"}, {"IsRevoke", true}})},
       T,
       "true",
       "1|text 1|1714000000000\n2|text 2|5",
       nullptr},
      {"a stored id twice ends with the second stamp",
       {message(1, 5), message(1, 5)},
       T,
       "true",
       "1|text 1|1714000000001\n2|text 2|5",
       nullptr},
      {"a new id twice",
       {message(20, 5), message(20, 5)},
       T,
       "false",
       "1|text 1|5\n2|text 2|5",
       "batch_add errorExecution Error: UNIQUE constraint failed: user_msg.id"},
      {"the third fails: the first two neither inserted nor refreshed",
       {message(30, 5), message(1, 5), message(30, 5)},
       T,
       "false",
       "1|text 1|5\n2|text 2|5",
       "batch_add errorExecution Error: UNIQUE constraint failed: user_msg.id"},
      {"a clock before the epoch",
       {message(40, 5)},
       -1,
       "false",
       "1|text 1|5\n2|text 2|5",
       "batch_add errorsecond time provided was later than self"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same two rows stamped 5, so its expected rows do not depend on the
    // cases before it.
    sql(R"(DELETE FROM "user_msg")");
    seed(message(1, 5), 5);
    seed(message(2, 5), 5);
    // The stepping clock makes the stamps show how many readings were taken and in what order the
    // messages were handled.
    set_clock(c.clock, 1);
    EXPECT_EQ(text(P + "batch_add", {{"models", c.models}}), c.reply);
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(records.take(),
              c.record ? std::vector<std::string>{c.record} : std::vector<std::string>{});
  }
  // A refreshed row keeps every other column.
  EXPECT_EQ(sql(R"(SELECT "is_revoke", "msg_id" FROM "user_msg" WHERE "id" = 1)"), "0|msg-1");
}

// Long lists are worked through a few hundred messages at a time; what counts
// as stored is still what was stored before the batch.
TEST_F(StoresMsg, BatchAddOfLongLists) {
  // Builds around[0], then n messages for user 6 with ids first..first+n-1, then around[1]; an
  // empty around gives just the run.
  auto list = [](std::int64_t first, std::int64_t n, json around = json::array()) {
    json out = json::array();
    if (!around.is_null() && !around.empty())
      out.push_back(around[0]);
    for (std::int64_t id = first; id < first + n; ++id)
      out.push_back(message(id, 6));
    if (around.size() > 1)
      out.push_back(around[1]);
    return out;
  };
  auto others = [&] { return sql(R"(SELECT count(*) FROM "user_msg" WHERE "user_id" = 6)"); };
  seed(message(1, 5), 5);
  set_clock(T, 1);

  // A new id again a chunk's worth of messages later meets the primary key.
  EXPECT_EQ(text(P + "batch_add", {{"models", list(100, 600, {message(20, 5), message(20, 5)})}}),
            "false");
  EXPECT_EQ(records.take(),
            (std::vector<std::string>{
                "batch_add errorExecution Error: UNIQUE constraint failed: user_msg.id"}));
  // 0 for user 6: the 600 valid messages before the duplicate were undone with it.
  EXPECT_EQ(others(), "0");
  // A stored id again is refreshed twice (one clock reading per message).
  set_clock(T, 1);
  EXPECT_EQ(text(P + "batch_add", {{"models", list(100, 600, {message(1, 5), message(1, 5)})}}),
            "true");
  // 602 messages take 602 readings, T..T+601. Id 1 is both first and last, so its final stamp is
  // T+601.
  EXPECT_EQ(sql(R"(SELECT "add_time" FROM "user_msg" WHERE "id" = 1)"), "1714000000601");
  EXPECT_EQ(others(), "600");
  // A bad record late in the list: the argument error, nothing kept of the
  // messages before it.
  EXPECT_EQ(text(P + "batch_add", {{"models", list(1000, 600, {message(30, 5), json::object()})}}),
            "error: invalid args `models` for command `batch_add`: missing field `Id`");
  // Still the 600 from the previous batch: the 601 models before the unreadable one were not
  // added.
  EXPECT_EQ(others(), "600");
  // More messages than the engine takes bound parameters in one statement.
  sql(R"(DELETE FROM "user_msg")");
  // The table was just emptied, so the count below sees only this batch's 40000 rows.
  EXPECT_EQ(text(P + "batch_add", {{"models", list(100, 40000)}}), "true");
  EXPECT_EQ(others(), "40000");
  EXPECT_TRUE(records.take().empty());
}

TEST_F(StoresMsg, AFileThatWasNeverMigrated) {
  // The recorded file replaced by an empty one.
  std::filesystem::remove(file);
  // The path stays recorded after the file is removed. Every command now meets a missing table:
  // batch_add answers false and records a Query Error, add answers an Execution Error, and a read
  // answers a Query Error. is_init stays true throughout.
  EXPECT_EQ(text(P + "batch_add", {{"models", {message(1, 5)}}}), "false");
  EXPECT_EQ(records.take(),
            (std::vector<std::string>{"batch_add errorQuery Error: no such table: user_msg"}));
  EXPECT_EQ(text(P + "add", {{"model", message(1, 5)}}),
            "error: Execution Error: no such table: user_msg");
  EXPECT_EQ(text(P + "get_by_user_id", {{"userId", "5"}, {"count", 1}}),
            "error: Query Error: no such table: user_msg");
  EXPECT_EQ(call(P + "is_init").value, json(true));
}

TEST_F(StoresMsg, AStoredRowThatDoesNotReadFailsReadsAndBatches) {
  seed(message(1, 5), T);
  // A NULL msg_id cannot be decoded into a message record.
  sql(R"(UPDATE "user_msg" SET "msg_id" = NULL WHERE "id" = 1)");
  EXPECT_EQ(text(P + "get_by_user_id", {{"userId", "5"}, {"count", 5}}),
            "error: Type Error: A null value was encountered while decoding msg_id");
  // The batch fails on the undecodable stored row 1, and the new id 2 before it is not kept
  // either.
  EXPECT_EQ(text(P + "batch_add", {{"models", {message(2, 5), message(1, 5)}}}), "false");
  EXPECT_EQ(records.take(),
            (std::vector<std::string>{
                "batch_add errorType Error: A null value was encountered while decoding msg_id"}));
  // Row 1 keeps its first stamp T: the failed batch changed nothing.
  EXPECT_EQ(rows(), "1|text 1|1714000000000");
}

TEST_F(StoresMsg, ArgumentErrorsStoreNothing) {
  struct Case {
    const char *command;
    json args;
    const char *reply;
  };
  // Each of these fails while its arguments are decoded. For batch_add, a non-list and a list
  // whose third entry lacks Id both fail before any row is written.
  const std::vector<Case> cases = {
      {"add",
       {{"model", message(1, 5, {{"SendDateTime", 5}})}},
       "invalid args `model` for command `add`: invalid type: integer `5`, expected a string"},
      {"add",
       {{"model", message(1, 5, {{"Qoute", ""}})}},
       "invalid args `model` for command `add`: invalid type: string \"\", expected struct Quote"},
      {"batch_add",
       {{"models", message(1, 5)}},
       "invalid args `models` for command `batch_add`: invalid type: map, expected a sequence"},
      {"batch_add",
       {{"models", {message(1, 5), message(2, 5), json::object()}}},
       "invalid args `models` for command `batch_add`: missing field `Id`"},
      {"get_by_user_id",
       {{"userId", 5}, {"count", 1}},
       "invalid args `userId` for command `get_by_user_id`: invalid type: integer `5`, expected a "
       "string"},
      {"init_connect", json::object(),
       "invalid args `dbPath` for command `init_connect`: command init_connect missing required "
       "key dbPath"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(text(P + c.command, c.args), std::string("error: ") + c.reply);
  }
  // An empty table: not even the two valid models ahead of the unreadable entry were stored.
  EXPECT_EQ(rows(), "");
  EXPECT_TRUE(records.take().empty());
}

} // namespace
