// The machinery the two stores share: path holders, opening a command's
// connection under the holder's lock, the millisecond clock, CommandError.
#include "store.hpp"
#include "store_commands.hpp"
#include "temp_db.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono;

namespace {

// Takes the holder's lock, stores the path, and returns the value read back under that same lock;
// a returned result also shows the lock could be taken.
core::Task<std::string> set_path(core::AsyncLocked<std::string> &holder, std::string path) {
  auto v = co_await holder.lock();
  *v = path;
  co_return *v;
}

// Turns every outcome into a string so tests can compare it: "ok" on success, otherwise the error
// text prefixed by its type. In FollowsTheRecordedPath a failed open arrives as CommandError and a
// failed query as db::Error.
core::Task<std::string> open_and_query(core::AsyncLocked<std::string> &holder, std::string sql) {
  try {
    auto conn = co_await store::open_connection(holder);
    // The lambda captures conn and sql by reference; this is sound because the coroutine awaits
    // the blocking call before either goes out of scope.
    co_await core::blocking([&] { conn.query(sql); });
  } catch (const store::CommandError &e) {
    co_return std::string("CommandError: ") + e.what();
  } catch (const db::Error &e) {
    co_return std::string("db::Error: ") + e.what();
  }
  co_return "ok";
}

// Every test drives its coroutines to completion through block_on on this one shared runtime.
auto &rt() { return core::Runtime::get(); }

TEST(DbClock, MillisecondsSinceTheEpoch) {
  // 1999999 ns is 1.999999 ms and gives 1, so the conversion truncates rather than rounds; in the
  // second case 1714000000 s plus 123999 µs gives 1714000000123, with the trailing .999 ms
  // dropped.
  EXPECT_EQ(store::millis_since_epoch(system_clock::time_point(nanoseconds(1999999))), 1);
  EXPECT_EQ(store::millis_since_epoch(system_clock::time_point(seconds(1714000000)) +
                                      microseconds(123999)),
            1714000000123);
}

TEST(DbClock, BeforeTheEpochIsTheClockError) {
  try {
    // One nanosecond before the epoch is refused with a Clock-kind CommandError instead of a
    // negative count.
    store::millis_since_epoch(system_clock::time_point(-nanoseconds(1)));
    // Reached only when no exception was thrown.
    FAIL();
  } catch (const store::CommandError &e) {
    EXPECT_EQ(e.kind(), store::CommandError::Kind::Clock);
    EXPECT_EQ(std::string(e.what()), "second time provided was later than self");
  }
}

TEST(DbCommandErrors, DisplayTheInnerTextWithoutAPrefixOfTheirOwn) {
  // A CommandError that wraps a db::Error shows the inner error's text unchanged, including the
  // inner error's own prefix.
  EXPECT_EQ(std::string(store::CommandError(db::Error::not_found("未找到记录")).what()),
            "RecordNotFound Error: 未找到记录");
  EXPECT_EQ(std::string(store::CommandError(db::Error::not_updated()).what()),
            "None of the records are updated");
  // An io error built from an error_code gets Kind::Io, and its text is the system message
  // followed by the errno in parentheses.
  const auto io =
      store::CommandError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(io.kind(), store::CommandError::Kind::Io);
  EXPECT_EQ(std::string(io.what()), "No such file or directory (os error 2)");
}

TEST(DbHolders, StartEmptyAndAreDistinct) {
  // Each accessor returns the same object on every call, and the session and message holders are
  // separate objects.
  EXPECT_NE(&store_commands::SESSION_DB_PATH(), &store_commands::MSG_DB_PATH());
  EXPECT_EQ(&store_commands::SESSION_DB_PATH(), &store_commands::SESSION_DB_PATH());
  // Storing "" and reading it back proves the message holder's lock can be taken from block_on.
  EXPECT_EQ(rt().block_on(set_path(store_commands::MSG_DB_PATH(), "")), "");
}

TEST(DbOpenConnection, FollowsTheRecordedPath) {
  db_test::TempDir dir;
  core::AsyncLocked<std::string> holder;
  // Nothing recorded yet: the private temporary database, holding no tables.
  EXPECT_EQ(rt().block_on(open_and_query(holder, R"(SELECT * FROM "user_session")")),
            "db::Error: Query Error: no such table: user_session");
  // Opening with the empty recorded path created nothing inside the test directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path("")));

  // The parent folder "nowhere" does not exist, so the open itself fails, and that failure comes
  // out as a CommandError.
  rt().block_on(set_path(holder, dir.path("nowhere/x.db").string()));
  EXPECT_EQ(rt().block_on(open_and_query(holder, "SELECT 1")),
            "CommandError: Connection Error: unable to open database file");

  rt().block_on(set_path(holder, dir.path("first.db").string()));
  EXPECT_EQ(rt().block_on(open_and_query(holder, "CREATE TABLE t (v)")), "ok");
  // Each open reads the holder again, so the table created in first.db is not visible once the
  // path points to second.db.
  rt().block_on(set_path(holder, dir.path("second.db").string()));
  EXPECT_EQ(rt().block_on(open_and_query(holder, "SELECT * FROM t")),
            "db::Error: Query Error: no such table: t");
  EXPECT_TRUE(std::filesystem::exists(dir.path("first.db")));
  EXPECT_TRUE(std::filesystem::exists(dir.path("second.db")));
}

// The lock guard v lives until the coroutine ends, so the lock stays held until release is
// signalled; held tells the test that the lock is really taken.
core::Task<void> hold_until(core::AsyncLocked<std::string> &holder, std::promise<void> &held,
                            std::shared_future<void> release) {
  auto v = co_await holder.lock();
  held.set_value();
  co_await core::blocking([&] { release.wait(); });
}

TEST(DbOpenConnection, WaitsForTheHoldersLockAndGivesItUpAfterTheOpen) {
  db_test::TempDir dir;
  core::AsyncLocked<std::string> holder;
  rt().block_on(set_path(holder, dir.path("x.db").string()));
  std::promise<void> held, release;
  std::shared_future<void> release_f = release.get_future().share();
  // hold_until runs detached, and the wait on held below makes sure it owns the lock before the
  // open starts, so the timeout check is meaningful.
  rt().spawn(hold_until(holder, held, release_f));
  held.get_future().wait();
  // The open runs on another thread because block_on here would block the thread that must later
  // call release.set_value().
  auto opened = std::async(std::launch::async,
                           [&] { return rt().block_on(open_and_query(holder, "SELECT 1")); });
  // Cannot finish while the lock is held elsewhere.
  EXPECT_EQ(opened.wait_for(milliseconds(200)), std::future_status::timeout);
  // Releasing lets hold_until finish and drop the lock, and only then can the pending open go
  // ahead.
  release.set_value();
  EXPECT_EQ(opened.get(), "ok");
  // The lock is free again once the open has finished.
  EXPECT_EQ(rt().block_on(set_path(holder, "y")), "y");
}

} // namespace
