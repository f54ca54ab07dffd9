/*
 * Shared helpers for the store tests: a test clock that is put into store_clock, builders for
 * session and message records with every key filled in, a sender for batches of commands, and the
 * StoreTest fixture's methods. set_clock installs test_now, which returns the stored millisecond
 * value and then advances it by the tick at each reading. SetUp fixes the clock and TearDown hands
 * it back through set_now(nullptr). call_all and init go through the harness the way a page would:
 * they send JSON command messages and read the replies the fake backend recorded.
 */
#include "store_fixture.hpp"

#include "store_clock.hpp"

#include <atomic>
#include <chrono>
#include <map>

namespace stores_test {

namespace {
std::atomic<std::int64_t> clock_ms{0};
std::atomic<std::int64_t> clock_tick{0};

store_clock::TimePoint test_now() {
  // fetch_add returns the value from before the add. With set_clock(1000, 5) the readings are
  // 1000, 1005, 1010, and with tick 0 every reading is the same.
  const auto ms = clock_ms.fetch_add(clock_tick.load());
  return store_clock::TimePoint(std::chrono::milliseconds(ms));
}
} // namespace

void set_clock(std::int64_t ms, std::int64_t tick) {
  clock_ms.store(ms);
  clock_tick.store(tick);
  // The clock is installed only after both values are stored, so its first reading already uses
  // the new start and step.
  store_clock::set_now(test_now);
}

void use_system_clock() { store_clock::set_now(nullptr); }

json session(const std::string &user_id, const json &overrides) {
  json s = {{"Id", 0},
            {"UserId", user_id},
            {"UserHeadUrl", "h-" + user_id},
            {"UserNick", "nick-" + user_id},
            {"UserUserName", "name-" + user_id},
            {"RobotId", "r1"},
            {"RobotUserName", "robot"},
            {"RobotNick", "Robot"},
            {"RobotRobotType", 1},
            {"RobotHeadUrl", "rh"},
            {"SessionOrder", 3},
            {"NewMsgType", 1},
            {"NewMsgContent", "hi"},
            {"NewMsgTime", 1714000000123},
            {"UpdateTime", 1700000000},
            {"IsStar", false},
            {"StarTime", 0},
            {"CsimRelpyTime", 0},
            {"NewMsgModelId", "m-" + user_id}};
  // Overrides replace or add top-level keys only. For example, {"IsStar", 1} replaces false with
  // 1, and a nested value is replaced whole, not merged.
  for (const auto &[k, v] : overrides.items())
    s[k] = v;
  return s;
}

json message(std::int64_t id, std::int64_t user_id, const json &overrides) {
  json m = {{"Id", std::to_string(id)},
            {"QdUserId", "7"},
            {"UserId", std::to_string(user_id)},
            {"UserHeadUrl", "uh"},
            {"UserNick", "un"},
            {"UserUserName", "uu"},
            {"RobotId", "r1"},
            {"RobotUserName", "ru"},
            {"RobotNick", "rn"},
            {"RobotRobotType", 2},
            {"RobotHeadUrl", "rh"},
            {"MsgId", "msg-" + std::to_string(id)},
            {"MsgType", 1},
            {"Message", "text " + std::to_string(id)},
            {"AnalysisMessage", ""},
            {"IsRobotSend", false},
            {"Other", ""},
            {"SendDateTime", "1714000000"},
            {"Order", 0},
            {"IsRevoke", false},
            {"CreateTime", std::to_string(1714000000 + id)},
            {"Sequence", 1},
            {"Qoute", nullptr},
            {"AddTime", "1"}};
  for (const auto &[k, v] : overrides.items())
    m[k] = v;
  return m;
}

std::vector<shell::CommandReply> call_all(testing_support::Harness &h,
                                          const std::vector<Call> &calls) {
  // Replies with ids below kFirstId are ignored, so ids from other calls are not counted.
  constexpr int kFirstId = 100000;
  const std::string origin = shell::origin_of(h.app->app_url());
  // Every message is handed to the app before any queued work is pumped, so the commands are in
  // flight together.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const json m = {
        {"id", kFirstId + static_cast<int>(i)}, {"cmd", calls[i].cmd}, {"args", calls[i].args}};
    h.app->handle_page_message("main", origin, m.dump());
  }
  std::map<int, shell::CommandReply> replies;
  // The whole sent list is scanned again on each check. Keying the map by id means a repeated
  // reply overwrites its entry instead of being counted twice. Waiting stops once there is one
  // reply per call, or after 60 seconds.
  h.backend().pump_until(
      [&] {
        for (const auto &m : h.backend().sent["main"])
          if (m["kind"] == "reply" && m["id"].get<int>() >= kFirstId)
            replies[m["id"].get<int>()] = shell::CommandReply{m["ok"].get<bool>(), m["value"]};
        return replies.size() == calls.size();
      },
      std::chrono::seconds(60));
  std::vector<shell::CommandReply> out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto it = replies.find(kFirstId + static_cast<int>(i));
    // A call with no reply in time gets a failure reply, so the output stays aligned with calls
    // index by index.
    out.push_back(it == replies.end() ? shell::CommandReply::failure("no reply") : it->second);
  }
  return out;
}

void StoreTest::SetUp() {
  // Every test starts at 1714000000000 ms with tick 0, so each reading the stores take gives the
  // same stamp.
  set_clock(1714000000000);
  file = dir.path("store.db");
}

void StoreTest::TearDown() { use_system_clock(); }

std::string StoreTest::text(const std::string &cmd, json args) {
  const auto r = call(cmd, std::move(args));
  // A failed call with a string value gives "error: " plus the raw text. Anything else gives the
  // JSON dump, so a successful "x" becomes "\"x\"" with its quotes.
  return (r.ok ? "" : "error: ") +
         (r.value.is_string() && !r.ok ? r.value.get<std::string>() : r.value.dump());
}

std::string StoreTest::sql(const std::string &query) const { return sql_on(file, query); }

std::string StoreTest::sql_on(const std::filesystem::path &f, const std::string &query) const {
  std::string out = db_test::sqlite3_tool(f, query);
  // Every trailing line feed is removed, not just the last one.
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

std::string StoreTest::init(const std::string &plugin, const std::filesystem::path &f) {
  ::testing::internal::CaptureStdout();
  const auto r = call("plugin:" + plugin + "|init_connect", {{"dbPath", f.string()}});
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, json(nullptr));
  return printed;
}

} // namespace stores_test
