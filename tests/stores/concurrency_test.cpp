// Many commands of one store at once, fired without waiting for replies:
// every call answers, and the file is whole afterwards with exactly the
// rows the writes made.
#include "store_fixture.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace stores_test;

namespace {

// What a reply must be: this exact text, an array of at most 100 records, or a
// stored record (an object with a database id).
struct Expect {
  Call call;
  std::string reply;
};
// Sentinels for Expect::reply: run_all_at_once checks these two before any text comparison, and
// then checks the reply's shape, not its text.
const std::string kPage = "<page>";
const std::string kRecord = "<record>";

// Makes one comparable text from a reply. A success gives its JSON dump, so 0 gives "0" and null
// gives "null". A failure gets an "error: " prefix, and a string error is left unquoted: a failure
// "x" gives "error: x".
std::string text_of(const shell::CommandReply &r) {
  return (r.ok ? "" : "error: ") +
         (r.value.is_string() && !r.ok ? r.value.get<std::string>() : r.value.dump());
}

// Takes the list by value so the shuffle leaves the caller's vector alone. call_all gets only the
// Call parts, and replies[i] is matched to calls[i], so its replies are taken to come back in the
// order sent.
void run_all_at_once(testing_support::Harness &h, std::vector<Expect> calls) {
  // A fixed seed gives the same interleaving on every run, so a failing order can be reproduced.
  std::shuffle(calls.begin(), calls.end(), std::mt19937(20240501)); // reads among writes
  std::vector<Call> plain;
  for (const auto &c : calls)
    plain.push_back(c.call);
  const auto replies = call_all(h, plain);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].call.cmd + " " + calls[i].call.args.dump());
    const auto &r = replies[i];
    // ASSERT returns from this helper, so after the first failed call the remaining replies go
    // unchecked.
    ASSERT_TRUE(r.ok) << text_of(r);
    if (calls[i].reply == kPage) {
      EXPECT_TRUE(r.value.is_array());
      EXPECT_LE(r.value.size(), 100u);
    } else if (calls[i].reply == kRecord) {
      ASSERT_TRUE(r.value.is_object());
      // A stored row's id is positive, so Id above zero shows the reply carries a row read back
      // from the table and not an unsaved record.
      EXPECT_GT(r.value["Id"].get<int>(), 0);
    } else {
      EXPECT_EQ(text_of(r), calls[i].reply);
    }
  }
}

class StoresConcurrency : public StoreTest {};

TEST_F(StoresConcurrency, TwoHundredSessionCommandsAtOnce) {
  const std::string P = "plugin:user_session_store|";
  init("user_session_store", file);
  json seed = json::array();
  for (int i = 0; i < 50; ++i)
    seed.push_back(session("s" + std::to_string(i)));
  // Seeds s0..s49, which the removals, stars, summaries and reads below aim at; updata_batch
  // answers the text 0.
  ASSERT_EQ(text(P + "updata_batch", {{"models", seed}}), "0");

  std::vector<Expect> calls;
  for (int i = 0; i < 50; ++i)
    calls.push_back(
        {{P + "updata_session", {{"data", session("n" + std::to_string(i))}}}, kRecord});
  for (int i = 0; i < 30; ++i) {
    const std::string b = "b" + std::to_string(i);
    calls.push_back(
        {{P + "updata_batch", {{"models", {session(b + "x"), session(b + "y"), session(b + "z")}}}},
         "0"});
  }
  for (int i = 0; i < 20; ++i)
    calls.push_back({{P + "remove_user", {{"userIds", {"s" + std::to_string(i)}}}}, "null"});
  for (int i = 20; i < 40; ++i)
    calls.push_back(
        {{P + "set_star", {{"userId", "s" + std::to_string(i)}, {"isStar", true}}}, kRecord});
  for (int i = 40; i < 50; ++i)
    calls.push_back({{P + "update_msg",
                      {{"data",
                        {{"UserId", "s" + std::to_string(i)},
                         {"NewMsgType", 1},
                         {"NewMsgContent", "c"},
                         {"NewMsgTime", 1},
                         {"SessionOrder", 1}}}}},
                     kRecord});
  for (int i = 0; i < 30; ++i)
    calls.push_back({{P + "get_page_all", {{"index", i % 3}}}, kPage});
  for (int i = 20; i < 40; ++i)
    calls.push_back({{P + "get_user_byid", {{"userId", "s" + std::to_string(i)}}}, kRecord});
  for (int i = 20; i < 30; ++i)
    calls.push_back(
        {{P + "update_csim_reply_time", {{"userId", "s" + std::to_string(i)}, {"time", i}}},
         "true"});
  for (int i = 0; i < 10; ++i)
    calls.push_back({{P + "is_init", json::object()}, "true"});
  // 50 single writes, 30 batches of three, 20 removals, 20 stars, 10 summaries, 30 page reads, 20
  // id reads, 10 reply times and 10 init checks.
  ASSERT_EQ(calls.size(), 200u);

  run_all_at_once(h, calls);

  EXPECT_EQ(sql("PRAGMA integrity_check"), "ok");
  // 170 = 50 seeded less the 20 removed (s0..s19), plus 50 n-sessions and 90 from the 30 batches
  // of three.
  EXPECT_EQ(sql(R"(SELECT count(*) FROM "user_session")"), "170");
  EXPECT_EQ(sql(R"(SELECT count(*) FROM "user_session" WHERE "user_id" LIKE 'n%')"), "50");
  EXPECT_EQ(sql(R"(SELECT count(*) FROM "user_session" WHERE "user_id" LIKE 'b%')"), "90");
  // Both sides list s20..s39 in table order, so exactly those rows are starred: no star was lost
  // to a concurrent write and none leaked to another row.
  EXPECT_EQ(sql(R"(SELECT group_concat("user_id") FROM "user_session" WHERE "is_star")"),
            sql(R"(SELECT group_concat("user_id") FROM "user_session" WHERE "user_id" IN )"
                R"(('s20','s21','s22','s23','s24','s25','s26','s27','s28','s29','s30','s31',)"
                R"('s32','s33','s34','s35','s36','s37','s38','s39'))"));
  EXPECT_EQ(sql(R"(SELECT count(*) FROM "user_session" WHERE "new_msg_content" = 'c')"), "10");
  // The ten updates set times 20..29, and 20+21+...+29 = 245. All other rows keep 0, so each
  // update landed once.
  EXPECT_EQ(sql(R"(SELECT sum("csim_relpy_time") FROM "user_session")"), "245");
}

// The start-up pull and the 5 s poll of the pages overlap: batches naming
// the same new customers all succeed, and each customer is stored once.
TEST_F(StoresConcurrency, OverlappingBatchesOfTheSameNewSessionsAllSucceed) {
  const std::string P = "plugin:user_session_store|";
  init("user_session_store", file);
  json models = json::array();
  for (int i = 0; i < 200; ++i)
    models.push_back(session("c" + std::to_string(i), {{"CsimRelpyTime", 7}}));
  std::vector<Expect> calls;
  for (int i = 0; i < 50; ++i)
    calls.push_back({{P + "updata_batch", {{"models", models}}}, "0"});
  run_all_at_once(h, calls);

  // 200|200|1|200 means 200 rows, no user id twice, and ids running from 1 to 200, even though 50
  // batches each named all 200 customers.
  EXPECT_EQ(sql(R"(SELECT count(*), count(DISTINCT "user_id"), min("id"), max("id"))"
                R"( FROM "user_session")"),
            "200|200|1|200");
  EXPECT_EQ(sql(R"(SELECT count(*) FROM "user_session" WHERE "csim_relpy_time" = 7)"), "200");
}

TEST_F(StoresConcurrency, TwoHundredMessageCommandsAtOnce) {
  const std::string P = "plugin:user_msg_store|";
  init("user_msg_store", file);
  std::vector<Expect> calls;
  for (int i = 0; i < 100; ++i)
    calls.push_back({{P + "add", {{"model", message(i, i % 7)}}}, "true"});
  for (int b = 0; b < 50; ++b) {
    json models = json::array();
    for (int k = 0; k < 10; ++k)
      models.push_back(message(1000 + b * 10 + k, 3));
    calls.push_back({{P + "batch_add", {{"models", models}}}, "true"});
  }
  for (int i = 0; i < 50; ++i)
    calls.push_back(
        {{P + "get_by_user_id", {{"userId", std::to_string(i % 7)}, {"count", 20}}}, kPage});
  ASSERT_EQ(calls.size(), 200u);
  run_all_at_once(h, calls);

  EXPECT_EQ(sql("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(sql(R"(SELECT count(*) FROM "user_msg")"), "600");
  // 514 = 14 single adds for user 3 plus the 500 batch messages; the total of 600 is 100 plus 500.
  EXPECT_EQ(sql(R"(SELECT count(*) FROM "user_msg" WHERE "user_id" = 3)"), "514");
}

} // namespace
