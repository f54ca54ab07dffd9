// The files one run of the migrations leaves behind, read back with the
// sqlite3 tool, and the upgrade paths of files written by earlier builds.
#include "lib.hpp"
#include "temp_db.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <sstream>

using db::Connection;
using db_test::sqlite3_tool;

namespace {

// The expected migration names in list order, which is also the order they get recorded. The fifth
// name carries an earlier timestamp than the fourth, so the order comes from the list and not from
// sorting the names.
const std::vector<std::string> kNames = {
    "m20231213_074342_create_usersession_table", "m20240117_053615_update_column_usersession",
    "m20240804_111920_update_column_usersession", "m20241025_111921_update_column_usersession",
    "m20241024_111011_create_usermsg_table"};

// Splits tool output on newlines. A trailing newline adds no empty last element, and empty text
// gives an empty vector, so "a\nb\n" becomes {"a", "b"}.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

// Rowid order is insertion order, so the vector shows the order in which the steps were recorded,
// not an alphabetical one.
std::vector<std::string> recorded(const std::filesystem::path &file) {
  return lines(sqlite3_tool(file, "SELECT version FROM schema_migrations ORDER BY rowid"));
}

// Returns the db::Error message, or an empty string when the run succeeds. Any other exception
// type escapes and fails the test.
std::string run_error(Connection &conn) {
  try {
    migration::run_migrations(conn);
  } catch (const db::Error &e) {
    return e.what();
  }
  return "";
}

// The names must match kNames position by position, so a reordered list fails here even when every
// name is present.
TEST(DbMigrations, ListHoldsTheFiveInApplicationOrder) {
  std::vector<std::string> names;
  for (const auto &m : migration::migration_list())
    names.emplace_back(m->name());
  EXPECT_EQ(names, kNames);
}

TEST(DbMigrations, FreshFileGetsBothTablesAsTheToolSeesThem) {
  db_test::TempDir dir;
  const auto file = dir.path("sessionv3.db");
  const auto before = std::chrono::system_clock::now();
  {
    auto conn = Connection::open(file.string());
    migration::run_migrations(conn);
  }
  // cid|name|type|notnull|dflt_value|pk; the engine shows its own type names
  // (integer, text) in capitals, the declared text stays as written.
  EXPECT_EQ(lines(sqlite3_tool(file, "PRAGMA table_info('user_session')")),
            (std::vector<std::string>{
                "0|id|INTEGER|1||1",
                "1|user_id|varchar(64)|1||0",
                "2|user_head_url|varchar(255)|0||0",
                "3|user_nick|varchar(255)|0||0",
                "4|user_user_name|varchar(255)|0||0",
                "5|robot_id|varchar(255)|0||0",
                "6|robot_user_name|varchar(255)|0||0",
                "7|robot_nick|varchar(255)|0||0",
                "8|robot_robot_type|INTEGER|0||0",
                "9|robot_head_url|varchar(512)|0||0",
                "10|session_order|INTEGER|0||0",
                "11|new_msg_type|INTEGER|0||0",
                "12|new_msg_content|varchar|0||0",
                "13|new_msg_time|INTEGER|0||0",
                "14|update_time|INTEGER|0||0",
                "15|star_time|INTEGER|0|0|0",
                "16|is_star|boolean|1|0|0",
                "17|csim_relpy_time|INTEGER|0|0|0",
                "18|new_msg_model_id|varchar(256)|0||0",
            }));
  // The id here is declared bigint, not INTEGER, so it is not a rowid alias. That is why
  // index_list below shows a separate pk index for it, and why inserts must supply it.
  EXPECT_EQ(lines(sqlite3_tool(file, "PRAGMA table_info('user_msg')")),
            (std::vector<std::string>{
                "0|id|bigint|1||1",
                "1|user_id|bigint|1||0",
                "2|user_head_url|varchar(255)|0||0",
                "3|user_nick|varchar(255)|0||0",
                "4|user_user_name|varchar(255)|0||0",
                "5|robot_id|varchar(255)|0||0",
                "6|robot_user_name|varchar(255)|0||0",
                "7|robot_nick|varchar(255)|0||0",
                "8|robot_robot_type|INTEGER|0||0",
                "9|robot_head_url|varchar(256)|0||0",
                "10|qd_user_id|bigint|0||0",
                "11|msg_id|varchar(128)|0||0",
                "12|msg_type|INTEGER|0||0",
                "13|message|TEXT|0||0",
                "14|analysis_message|TEXT|0||0",
                "15|is_robot_send|boolean|0||0",
                "16|other|TEXT|0||0",
                "17|send_date_time|bigint|0||0",
                "18|order|INTEGER|0||0",
                "19|is_revoke|boolean|0||0",
                "20|create_time|bigint|0||0",
                "21|sequence|INTEGER|0||0",
                "22|qoute|TEXT|0||0",
                "23|add_time|bigint|0||0",
            }));
  // The .schema text keeps the declared SQL as written, in lower case, so these substring checks
  // pin the exact column order and constraint wording.
  const std::string schema = sqlite3_tool(file, ".schema user_session");
  EXPECT_NE(schema.find(R"("robot_robot_type" integer, )"), std::string::npos) << schema;
  EXPECT_NE(schema.find(R"("id" integer NOT NULL PRIMARY KEY AUTOINCREMENT, )"), std::string::npos)
      << schema;
  EXPECT_NE(schema.find(R"(, CONSTRAINT "usersession_user_id" UNIQUE ("user_id") ))"),
            std::string::npos)
      << schema;
  // The is_star clause must read NOT NULL with DEFAULT 0; old rows rely on this default when the
  // column is added.
  EXPECT_NE(schema.find(R"("is_star" boolean NOT NULL DEFAULT 0)"), std::string::npos) << schema;
  // seq|name|unique|origin|partial; the automatic index of the constraint.
  EXPECT_EQ(sqlite3_tool(file, "PRAGMA index_list('user_session')"),
            "0|sqlite_autoindex_user_session_1|1|u|0\n");
  // Origin c is an explicit CREATE INDEX and pk is the primary key's automatic index. In
  // user_session only the unique constraint has an index (origin u), because its INTEGER PRIMARY
  // KEY is the rowid itself.
  EXPECT_EQ(sqlite3_tool(file, "PRAGMA index_list('user_msg')"),
            "0|msg_user_id|0|c|0\n1|sqlite_autoindex_user_msg_1|1|pk|0\n");
  // index_info rows are seqno|cid|name, so the index covers a single column, user_id, which is
  // column 1.
  EXPECT_EQ(sqlite3_tool(file, "PRAGMA index_info('msg_user_id')"), "0|1|user_id\n");
  const std::string msg_schema = sqlite3_tool(file, ".schema user_msg");
  EXPECT_NE(msg_schema.find(R"("order" integer, "is_revoke" boolean, )"), std::string::npos)
      << msg_schema;
  EXPECT_NE(msg_schema.find(R"("qoute" text, "add_time" bigint ))"), std::string::npos)
      << msg_schema;
  EXPECT_NE(msg_schema.find(R"(CREATE INDEX "msg_user_id" ON "user_msg" ("user_id"))"),
            std::string::npos)
      << msg_schema;

  // All five steps are recorded on a fresh file, in list order.
  EXPECT_EQ(recorded(file), kNames);
  EXPECT_EQ(lines(sqlite3_tool(file, "PRAGMA table_info('schema_migrations')")),
            (std::vector<std::string>{"0|version|varchar|1||1", "1|applied_at|bigint|1||0"}));
  // Each applied_at is in whole seconds. Truncating both bounds to seconds keeps the check valid
  // even when the run falls inside a single second.
  const auto after = std::chrono::system_clock::now();
  for (const auto &t : lines(sqlite3_tool(file, "SELECT applied_at FROM schema_migrations"))) {
    const auto secs = std::stoll(t);
    EXPECT_GE(secs,
              std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_LE(secs,
              std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());
  }
}

TEST(DbMigrations, SecondRunOnAFinishedFileChangesNothing) {
  db_test::TempDir dir;
  const auto file = dir.path("a.db");
  auto conn = Connection::open(file.string());
  migration::run_migrations(conn);
  // Every applied_at is overwritten with 7 so that any re-insert or re-stamp by the second run
  // would be visible.
  conn.execute(R"(UPDATE "schema_migrations" SET "applied_at" = 7)");
  const std::string schema = sqlite3_tool(file, ".schema");
  migration::run_migrations(conn);
  EXPECT_EQ(sqlite3_tool(file, ".schema"), schema);
  // Five values of 7 mean the second run recorded nothing new and rewrote no existing row.
  EXPECT_EQ(sqlite3_tool(file, "SELECT group_concat(applied_at) FROM schema_migrations"),
            "7,7,7,7,7\n");
}

// ---- upgrade paths --------------------------------------------------------------

const char *kSessionV1 = R"(CREATE TABLE "user_session" ( "id" integer NOT NULL PRIMARY KEY
  AUTOINCREMENT, "user_id" varchar(64) NOT NULL, "user_head_url" varchar(255), "user_nick"
  varchar(255), "user_user_name" varchar(255), "robot_id" varchar(255), "robot_user_name"
  varchar(255), "robot_nick" varchar(255), "robot_robot_type" integer, "robot_head_url"
  varchar(512), "session_order" integer, "new_msg_type" integer, "new_msg_content" varchar,
  "new_msg_time" integer, "update_time" integer, CONSTRAINT "usersession_user_id" UNIQUE
  ("user_id") );
  CREATE TABLE "schema_migrations" ( "version" varchar NOT NULL PRIMARY KEY, "applied_at"
  bigint NOT NULL );
  INSERT INTO "user_session" ("user_id", "user_nick") VALUES ('u1', 'old row');)";

// Positions are 1-based into kNames, so record({1, 2}) inserts the first two names, each with the
// fixed time 1700000000.
std::string record(std::initializer_list<int> positions) {
  std::string sql;
  for (int p : positions)
    sql += "INSERT INTO schema_migrations VALUES ('" + kNames[p - 1] + "', 1700000000);";
  return sql;
}

struct UpgradeCase {
  const char *label;
  std::string setup;
  // The empty-string rule comes from run_error, which returns "" on success.
  std::string error; // empty: the run succeeds
  // Expected versions in rowid order, as returned by recorded().
  std::vector<std::string> recorded_after;
  // Runs after the migration attempt and the recorded check, on the closed file.
  std::function<void(const std::filesystem::path &)> check;
};

// Yields "name:type" pairs joined by commas, with the tool's trailing newline; the checks only
// search for substrings in it.
std::string columns_of(const std::filesystem::path &file, const std::string &table) {
  return sqlite3_tool(file, "SELECT group_concat(name || ':' || type, ',') FROM "
                            "pragma_table_info('" +
                                table + "')");
}

TEST(DbMigrations, UpgradePathsOfEarlierFiles) {
  const std::vector<UpgradeCase> cases = {
      {"only migration 1 recorded", std::string(kSessionV1) + record({1}), "", kNames,
       [](const auto &file) {
         // Existing rows get the defaults of the added columns.
         EXPECT_EQ(sqlite3_tool(file, "SELECT star_time, is_star, csim_relpy_time, "
                                      "new_msg_model_id IS NULL FROM user_session"),
                   "0|0|0|1\n");
         // A count of 24 means the fifth step created the full message table.
         EXPECT_EQ(sqlite3_tool(file, "SELECT count(*) FROM pragma_table_info('user_msg')"),
                   "24\n");
       }},
      {"1 and 2 recorded, csim_relpy_time already there",
       std::string(kSessionV1) +
           R"(ALTER TABLE user_session ADD COLUMN star_time integer DEFAULT 0;
              ALTER TABLE user_session ADD COLUMN is_star boolean NOT NULL DEFAULT 0;
              ALTER TABLE user_session ADD COLUMN csim_relpy_time varchar(10);)" +
           record({1, 2}),
       "",
       {kNames[0], kNames[1], kNames[2], kNames[3], kNames[4]},
       [](const auto &file) {
         // Not added a second time: its own declared type stays.
         const auto cols = columns_of(file, "user_session");
         // The expectation shows the pre-existing varchar(10) column was left as it was, and that
         // the fourth step still appended new_msg_model_id right after it.
         EXPECT_NE(cols.find("csim_relpy_time:varchar(10),new_msg_model_id:varchar(256)"),
                   std::string::npos)
             << cols;
         EXPECT_EQ(sqlite3_tool(file, "SELECT count(*) FROM pragma_table_info('user_msg')"),
                   "24\n");
       }},
      {"star_time there without a record of migration 2",
       std::string(kSessionV1) + "ALTER TABLE user_session ADD COLUMN star_time integer;" +
           record({1}),
       "Execution Error: duplicate column name: star_time",
       {kNames[0]},
       [](const auto &file) {
         // The second step failed on its first column, so is_star was never added. No later step
         // ran either, since user_msg does not exist.
         const auto cols = columns_of(file, "user_session");
         EXPECT_EQ(cols.find("is_star"), std::string::npos) << cols;
         EXPECT_EQ(cols.find("csim_relpy_time"), std::string::npos) << cols;
         EXPECT_EQ(sqlite3_tool(file, "SELECT count(*) FROM sqlite_master WHERE name = "
                                      "'user_msg'"),
                   "0\n");
       }},
      {"an unknown name recorded, others pending",
       std::string(kSessionV1) + record({1}) +
           "INSERT INTO schema_migrations VALUES ('m20990101_000000_from_a_newer_build', 1);",
       "Custom Error: Migration file of version 'm20990101_000000_from_a_newer_build' is "
       "missing, this migration has been applied but its file is missing",
       {kNames[0], "m20990101_000000_from_a_newer_build"},
       [](const auto &file) {
         // The unknown version is reported before any pending step runs, so the second step's
         // star_time column was never added.
         EXPECT_EQ(columns_of(file, "user_session").find("star_time"), std::string::npos);
       }},
  };
  for (const auto &c : cases) {
    // SCOPED_TRACE tags every failure inside this iteration with the case label.
    SCOPED_TRACE(c.label);
    // Each case builds its own directory and file, so one case's setup never reaches another.
    db_test::TempDir dir;
    const auto file = dir.path("old.db");
    // The setup script is run by the external tool to build a file as an earlier build would have
    // left it.
    sqlite3_tool(file, c.setup);
    {
      auto conn = Connection::open(file.string());
      // The connection is closed at the end of this block, before recorded() and the check read
      // the file with the tool.
      EXPECT_EQ(run_error(conn), c.error);
    }
    EXPECT_EQ(recorded(file), c.recorded_after);
    c.check(file);
  }
}

TEST(DbMigrations, EveryUnknownNameIsNamedOnItsOwnLine) {
  db_test::TempDir dir;
  const auto file = dir.path("new.db");
  // Only the tracking table exists, holding two versions unknown to the list.
  sqlite3_tool(file, "CREATE TABLE schema_migrations (version varchar NOT NULL PRIMARY KEY, "
                     "applied_at bigint NOT NULL); INSERT INTO schema_migrations VALUES "
                     "('m1_b', 1), ('m1_a', 2);");
  auto conn = Connection::open(file.string());
  const std::string text = run_error(conn);
  const std::string prefix = "Custom Error: ";
  // rfind with position 0 acts as a starts-with test on the error text.
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  const auto got = lines(text.substr(prefix.size()));
  // The two lines are compared as a set because the test does not fix the order in which unknown
  // versions are reported.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
            (std::set<std::string>{"Migration file of version 'm1_a' is missing, this migration "
                                   "has been applied but its file is missing",
                                   "Migration file of version 'm1_b' is missing, this migration "
                                   "has been applied but its file is missing"}));
  // No user_ tables exist, so the unknown-version check runs before any step is applied.
  EXPECT_EQ(sqlite3_tool(file, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'user_%'"),
            "0\n");
}

TEST(DbMigrations, ClockBeforeTheEpochLeavesTheStepAppliedButUnrecordedAndARetryFinishes) {
  db_test::TempDir dir;
  const auto file = dir.path("clock.db");
  auto conn = Connection::open(file.string());
  try {
    // The injected clock returns one second before the epoch, which the run turns into an error at
    // the point of recording a step.
    migration::run_migrations(
        conn, [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-1)); });
    // This line is reached only if the run did not throw.
    FAIL() << "the run went through";
  } catch (const db::Error &e) {
    EXPECT_EQ(std::string(e.what()), "Custom Error: the system clock reads before the Unix epoch");
  }
  // The first step's table exists while nothing is recorded, so the step's schema change was kept
  // even though its record failed.
  EXPECT_EQ(sqlite3_tool(file, "SELECT count(*) FROM sqlite_master WHERE name = 'user_session'"),
            "1\n");
  EXPECT_TRUE(recorded(file).empty());
  // The retry uses the default clock; it reapplies the first step on a file that already has
  // user_session and then records all five.
  migration::run_migrations(conn);
  EXPECT_EQ(recorded(file), kNames);
}

TEST(DbMigrations, ALockedFileFailsTheRunAfterTheBusyWait) {
  db_test::TempDir dir;
  const auto file = dir.path("locked.db");
  auto holder = Connection::open(file.string());
  // BEGIN IMMEDIATE takes the write lock at once and holds it until the ROLLBACK, so the other
  // connection can only wait and then fail.
  holder.execute("BEGIN IMMEDIATE"); // a writer that outlasts the busy wait
  auto conn = Connection::open(file.string());
  EXPECT_EQ(run_error(conn), "Execution Error: database is locked");
  holder.execute("ROLLBACK");
  // An empty sqlite_master shows the failed run left nothing behind, not even the tracking table,
  // so the retry starts from scratch.
  EXPECT_TRUE(conn.query("SELECT * FROM sqlite_master").empty());
  migration::run_migrations(conn);
  EXPECT_EQ(recorded(file), kNames);
}

TEST(DbMigrations, DownStepsDropWholeTables) {
  db_test::TempDir dir;
  auto conn = Connection::open(dir.path("d.db").string());
  migration::run_migrations(conn);
  migration::SchemaManager schema(conn);
  const auto list = migration::migration_list();
  // The fifth step's down removes both the message table and its index.
  list[4]->down(schema);
  EXPECT_FALSE(conn.query_one("SELECT 1 FROM sqlite_master WHERE name IN ('user_msg', "
                              "'msg_user_id')"));
  // The third step's down drops all of user_session rather than only its own columns.
  list[2]->down(schema);
  EXPECT_FALSE(conn.query_one("SELECT 1 FROM sqlite_master WHERE name = 'user_session'"));
  // With user_session gone, the down steps of the first, second and fourth steps each fail on the
  // missing table. ADD_FAILURE lets the loop go on to check every one.
  for (int i : {0, 1, 3}) {
    try {
      list[i]->down(schema);
      ADD_FAILURE() << "down of " << list[i]->name() << " on a missing table";
    } catch (const db::Error &e) {
      EXPECT_EQ(std::string(e.what()), "Execution Error: no such table: user_session");
    }
  }
}

TEST(DbMigrations, ColumnProbe) {
  db_test::TempDir dir;
  auto conn = Connection::open(dir.path("p.db").string());
  migration::run_migrations(conn);
  migration::SchemaManager schema(conn);
  // Quoted keywords such as order count as ordinary column names.
  EXPECT_TRUE(schema.has_column("user_msg", "order"));
  EXPECT_TRUE(schema.has_column("user_session", "csim_relpy_time"));
  // A differing case or a trailing space does not match, so the lookup is exact.
  EXPECT_FALSE(schema.has_column("user_session", "Csim_relpy_time "));
  // A table name containing a quote and a comment marker returns false rather than throwing.
  EXPECT_FALSE(schema.has_column("user_session\" --", "id"));
  EXPECT_FALSE(schema.has_column("no_table", "id"));
}

// ---- what the tables enforce ---------------------------------------------------------

std::string exec_error(Connection &conn, const std::string &sql) {
  // Returns the db::Error text, or an empty string when the statement succeeds.
  try {
    conn.execute(sql);
  } catch (const db::Error &e) {
    return e.what();
  }
  return "";
}

TEST(DbTables, SessionIdsAreNeverReusedAndUserIdIsUnique) {
  db_test::TempDir dir;
  auto conn = Connection::open(dir.path("t.db").string());
  migration::run_migrations(conn);
  // AUTOINCREMENT gives the first row id 1.
  conn.execute(R"(INSERT INTO "user_session" ("user_id") VALUES ('a'))");
  EXPECT_EQ(conn.last_insert_rowid(), 1);
  conn.execute(R"(DELETE FROM "user_session")");
  conn.execute(R"(INSERT INTO "user_session" ("user_id") VALUES ('a'))");
  // Deleting every row does not free id 1; AUTOINCREMENT hands out 2 next.
  EXPECT_EQ(conn.last_insert_rowid(), 2);
  EXPECT_EQ(exec_error(conn, R"(INSERT INTO "user_session" ("user_id") VALUES ('a'))"),
            "Execution Error: UNIQUE constraint failed: user_session.user_id");
  // The rejected duplicate left the table with its single row.
  EXPECT_EQ(conn.query("SELECT * FROM user_session").size(), 1u);
}

TEST(DbTables, MessagesNeedTheirIdAndShareUserIds) {
  db_test::TempDir dir;
  auto conn = Connection::open(dir.path("t.db").string());
  migration::run_migrations(conn);
  conn.execute(R"(INSERT INTO "user_msg" ("id", "user_id", "message") VALUES (1, 9, 'x'))");
  // The second message repeats user_id 9, which the non-unique msg_user_id index allows.
  conn.execute(R"(INSERT INTO "user_msg" ("id", "user_id") VALUES (2, 9))");
  EXPECT_EQ(exec_error(conn, R"(INSERT INTO "user_msg" ("id", "user_id") VALUES (1, 8))"),
            "Execution Error: UNIQUE constraint failed: user_msg.id");
  // Because id is a bigint primary key and not a rowid alias, leaving it out gives a NOT NULL
  // failure rather than an assigned value.
  EXPECT_EQ(exec_error(conn, R"(INSERT INTO "user_msg" ("user_id") VALUES (8))"),
            "Execution Error: NOT NULL constraint failed: user_msg.id");
  // The message column is NULL for the second row and prints as empty.
  EXPECT_EQ(sqlite3_tool(dir.path("t.db"), "SELECT id, user_id, message FROM user_msg ORDER BY id"),
            "1|9|x\n2|9|\n");
}

TEST(DbTables, MigrationOnAnExistingMessageTableAddsTheMissingIndex) {
  db_test::TempDir dir;
  const auto file = dir.path("i.db");
  {
    auto conn = Connection::open(file.string());
    migration::run_migrations(conn);
    conn.execute(R"(DROP INDEX "msg_user_id")");
    // Removing the fifth step's record makes the next run treat it as pending, even though
    // user_msg still exists.
    conn.execute(R"(DELETE FROM "schema_migrations" WHERE "version" = ')" + kNames[4] + "'");
    migration::run_migrations(conn);
  }
  // Rerunning the step on the existing table restored the dropped index.
  EXPECT_EQ(sqlite3_tool(file, "PRAGMA index_info('msg_user_id')"), "0|1|user_id\n");
  // The new record is appended last in rowid order.
  EXPECT_EQ(recorded(file).back(), kNames[4]);
}

} // namespace
