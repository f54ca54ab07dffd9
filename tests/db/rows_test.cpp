// The query layer and the two rows: opening, typed reads by column name,
// inserts and updates from change records, deletes, transactions.
#include "lib.hpp"
#include "temp_db.hpp"
#include "user_msg.hpp"
#include "user_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

using db::Connection;

namespace {

// Wraps a record in a change record whose entries all start as Unchanged, with the record's
// values.
template <class Rec> entities::Changes<Rec> as_read(const Rec &rec) {
  return entities::Changes<Rec>::as_read(rec);
}

// Runs f and returns the db::Error text, or "" when nothing is thrown; other exceptions pass
// through.
template <class F> std::string error_of(F &&f) {
  try {
    f();
  } catch (const db::Error &e) {
    return e.what();
  }
  return "";
}

// Each test gets its own database file in a fresh temporary directory, with the migrations already
// run. Members are built in declaration order, so file is set before conn opens it.
struct DbRows : ::testing::Test {
  db_test::TempDir dir;
  std::filesystem::path file = dir.path("t.db");
  Connection conn = [this] {
    auto c = Connection::open(file.string());
    migration::run_migrations(c);
    return c;
  }();

  // Reads every session row ordered by id. read_row throws on the first column it cannot read, so
  // a bad row fails the whole call.
  std::vector<user_session::Model> sessions() {
    std::vector<user_session::Model> out;
    for (const auto &row : db::select(conn, {"user_session", {}, {}, {{"id"}}, {}, {}}))
      out.push_back(entities::read_row<user_session::Model>(row));
    return out;
  }
  // The Select fields are table, columns (empty for all), conditions, ordering, limit and offset;
  // the default orders by id ascending.
  std::vector<user_msg::Model> messages(db::Select s = {"user_msg", {}, {}, {{"id"}}, {}, {}}) {
    std::vector<user_msg::Model> out;
    for (const auto &row : db::select(conn, s))
      out.push_back(entities::read_row<user_msg::Model>(row));
    return out;
  }
};

// Non-ASCII characters, quotes, a backslash, CR/LF, a tab and an emoji, to show that stored text
// comes back unchanged.
const std::string kTricky = "客服 \"quoted\" back\\slash\nline\r\ttab 😀";

// Sets every field to a non-default value, so a column that is dropped or swapped would show in a
// comparison. SessionOrder is above 2^53, and star_time is negative.
user_session::Model sample_session(const std::string &user_id) {
  user_session::Model m;
  m.user_id = user_id;
  m.user_head_url = "http://h/" + user_id;
  m.user_nick = kTricky;
  m.user_user_name = "name";
  m.robot_id = "r1";
  m.robot_user_name = "robot";
  m.robot_nick = "机器人";
  m.robot_robot_type = 2;
  m.robot_head_url = "http://r";
  m.session_order = 9007199254740993;
  m.new_msg_type = 1;
  m.new_msg_content = kTricky;
  m.new_msg_time = 1714000000123;
  m.update_time = 1714000000456;
  m.is_star = true;
  m.star_time = -5;
  m.csim_relpy_time = 1714000000;
  m.new_msg_model_id = "m-1";
  return m;
}

// qd_user_id and send_date_time sit at the i64 minimum and maximum, and sequence is negative, to
// check the 64-bit and signed columns.
user_msg::Model sample_msg(std::int64_t id, std::int64_t user_id, std::int32_t order) {
  user_msg::Model m;
  m.id = id;
  m.qd_user_id = std::numeric_limits<std::int64_t>::min();
  m.user_id = user_id;
  m.user_head_url = "h";
  m.user_nick = kTricky;
  m.user_user_name = "u";
  m.robot_id = "r";
  m.robot_user_name = "ru";
  m.robot_nick = "rn";
  m.robot_robot_type = 1;
  m.robot_head_url = "rh";
  m.msg_id = "msg-" + std::to_string(id);
  m.msg_type = 1;
  m.message = kTricky;
  m.analysis_message = "{\"a\":1}";
  m.is_robot_send = true;
  m.other = "";
  m.send_date_time = std::numeric_limits<std::int64_t>::max();
  m.order = order;
  m.is_revoke = false;
  m.create_time = 1714000000;
  m.sequence = -3;
  m.add_time = 1714000000999;
  return m;
}

// ---- connections ---------------------------------------------------------------

TEST(DbConnections, OpenCreatesAMissingFile) {
  db_test::TempDir dir;
  const auto file = dir.path("new.db");
  ASSERT_FALSE(std::filesystem::exists(file));
  Connection::open(file.string());
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(DbConnections, OpenFailuresAreConnectionErrors) {
  db_test::TempDir dir;
  const auto garbage = dir.path("garbage.db");
  // A file of 200 'x' bytes exists but is not a database.
  std::ofstream(garbage) << std::string(200, 'x');
  struct Case {
    std::string path, text;
  } cases[] = {
      {dir.path("missing/folder.db").string(), "Connection Error: unable to open database file"},
      {dir.path("").string(), "Connection Error: unable to open database file"},
      {garbage.string(), "Connection Error: file is not a database"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of([&] { Connection::open(c.path); }), c.text);
  }
  // The failed open leaves no missing parent directory behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path("missing")));
}

TEST(DbConnections, APathThatLooksLikeAUriIsTakenLiterally) {
  db_test::TempDir dir;
  const auto cwd = std::filesystem::current_path();
  // The working directory is switched so that relative names land in the temporary directory; it
  // is restored before the check.
  std::filesystem::current_path(dir.path(""));
  Connection::open("plain.db");
  // As a URI this would open plain.db read-only; as a path it is a new file.
  auto conn = Connection::open("file:plain.db?mode=ro");
  // A write succeeds here, which a read-only open would refuse.
  conn.execute(R"(CREATE TABLE "t" ("v"))");
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(dir.path("file:plain.db?mode=ro")));
}

// An empty path opens a temporary database private to the connection, so no table exists. Reads
// report a Query Error and writes an Execution Error.
TEST(DbConnections, AnEmptyPathIsAPrivateEmptyDatabase) {
  auto conn = Connection::open("");
  EXPECT_EQ(error_of([&] { conn.query(R"(SELECT * FROM "user_session")"); }),
            "Query Error: no such table: user_session");
  EXPECT_EQ(error_of([&] { conn.execute(R"(DELETE FROM "user_msg")"); }),
            "Execution Error: no such table: user_msg");
}

TEST(DbConnections, ValuesAreBoundNeverSpliced) {
  auto conn = Connection::open("");
  conn.execute(R"(CREATE TABLE "t" ("v" text))");
  const std::string hostile = "x'); DROP TABLE \"t\"; --";
  // The hostile text is bound as a parameter, so it is stored as plain data and the table
  // survives.
  conn.execute(R"(INSERT INTO "t" ("v") VALUES (?))", {hostile});
  auto row = conn.query_one(R"(SELECT "v" FROM "t" WHERE "v" = ?)", {hostile});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get<std::string>("v"), hostile);
  // A parameter count mismatch fails before running, with the counts in the message.
  EXPECT_EQ(error_of([&] { conn.execute(R"(INSERT INTO "t" VALUES (?))", {}); }),
            "Execution Error: statement expects 1 parameters, 0 given");
  // quote_ident doubles an embedded double quote and wraps the name in double quotes.
  EXPECT_EQ(db::quote_ident("a\"b"), "\"a\"\"b\"");
}

TEST(DbConnections, AWriterWaitsForAnotherWritersCommit) {
  db_test::TempDir dir;
  const auto file = dir.path("busy.db");
  auto first = Connection::open(file.string());
  first.execute(R"(CREATE TABLE "t" ("v" integer))");
  auto second = Connection::open(file.string());
  // first holds an open write transaction; the thread commits it after 300 ms while second is
  // trying to write.
  db::Transaction tx(first);
  first.execute(R"(INSERT INTO "t" VALUES (1))");
  std::thread committer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tx.commit();
  });
  // Waits inside the busy timeout instead of failing with "database is locked".
  EXPECT_EQ(second.execute(R"(INSERT INTO "t" VALUES (2))"), 1);
  // Joined before reading, so the committer has finished and both rows are visible.
  committer.join();
  EXPECT_EQ(second.query(R"(SELECT * FROM "t")").size(), 2u);
}

// ---- transactions ------------------------------------------------------------------

TEST_F(DbRows, ATransactionReleasedWithoutCommitRollsBack) {
  {
    // The transaction object is released at the end of this block without commit.
    db::Transaction tx(conn);
    db::insert(conn, "user_session", [] {
      auto u = as_read(sample_session("a"));
      // The id is left out, so the database assigns it.
      u.leave_out<&user_session::Model::id>();
      return u.changes();
    }());
    // Inside the transaction, the same connection already sees the uncommitted row.
    EXPECT_EQ(sessions().size(), 1u);
  }
  EXPECT_TRUE(sessions().empty());
  // After release the connection is no longer in a transaction, so later statements run on their
  // own.
  EXPECT_FALSE(conn.in_transaction());
  {
    db::Transaction tx(conn);
    auto u = as_read(sample_session("b"));
    u.leave_out<&user_session::Model::id>();
    db::insert(conn, "user_session", u.changes());
    tx.commit();
  }
  ASSERT_EQ(sessions().size(), 1u);
  EXPECT_EQ(sessions()[0].user_id, "b");
}

TEST_F(DbRows, AFailedStatementInsideATransactionLeavesNothingAfterRelease) {
  // The second insert reuses id 1 and throws, so commit never runs; releasing tx then also undoes
  // the first insert.
  const auto err = error_of([&] {
    db::Transaction tx(conn);
    db::insert(conn, "user_msg", as_read(sample_msg(1, 7, 0)).changes());
    db::insert(conn, "user_msg", as_read(sample_msg(1, 7, 0)).changes());
    tx.commit();
  });
  EXPECT_EQ(err, "Execution Error: UNIQUE constraint failed: user_msg.id");
  EXPECT_TRUE(messages().empty());
}

TEST_F(DbRows, ClosingAConnectionRollsBackItsOpenTransaction) {
  {
    // other begins and inserts, then closes without committing; conn must not see the row.
    auto other = Connection::open(file.string());
    other.execute("BEGIN");
    other.execute(R"(INSERT INTO "user_msg" ("id", "user_id") VALUES (1, 1))");
  }
  EXPECT_TRUE(conn.query(R"(SELECT * FROM "user_msg")").empty());
}

// ---- session rows ---------------------------------------------------------------------

TEST_F(DbRows, SessionRoundTripKeepsEveryField) {
  auto m = sample_session("用户\"1\"");
  auto u = as_read(m);
  u.leave_out<&user_session::Model::id>();
  // insert returns the new row id. The table is empty, so it is the first one assigned.
  const auto id = db::insert(conn, "user_session", u.changes());
  m.id = static_cast<std::int32_t>(id);
  ASSERT_EQ(sessions(), std::vector<user_session::Model>{m});
  // Read with the command-line tool, so the stored form is checked directly: the boolean is stored
  // as integer 1.
  EXPECT_EQ(db_test::sqlite3_tool(file, "SELECT is_star, typeof(is_star) FROM user_session"),
            "1|integer\n");
}

// NotSet columns are not written and take the table's defaults. Set and Unchanged columns are both
// written, with Set taking the new value.
TEST_F(DbRows, InsertWritesSetAndUnchangedColumnsAndLeavesNotSetToTheDefaults) {
  auto u = as_read(sample_session("a"));
  u.leave_out<&user_session::Model::id>();
  u.leave_out<&user_session::Model::star_time>();
  u.leave_out<&user_session::Model::is_star>();
  u.leave_out<&user_session::Model::csim_relpy_time>();
  u.set<&user_session::Model::user_nick>("set value");
  db::insert(conn, "user_session", u.changes());
  auto got = sessions();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 1);
  EXPECT_EQ(got[0].user_nick, "set value");
  EXPECT_EQ(got[0].star_time, 0);
  EXPECT_FALSE(got[0].is_star);
  EXPECT_EQ(got[0].csim_relpy_time, 0);

  // user_head_url has no default, so leaving it out stores NULL. The insert succeeds, but reading
  // the row back fails and names the column.
  auto v = as_read(sample_session("b"));
  v.leave_out<&user_session::Model::id>();
  v.leave_out<&user_session::Model::user_head_url>();
  db::insert(conn, "user_session", v.changes());
  EXPECT_EQ(error_of([&] { sessions(); }),
            "Type Error: A null value was encountered while decoding user_head_url");
}

TEST_F(DbRows, TheEmptyRecordInsertedTwiceIsRefused) {
  // The default record has id 0 and empty or zero fields; its id is written as 0, not assigned.
  const auto empty = user_session::Model::default_();
  EXPECT_EQ(empty.id, 0);
  EXPECT_EQ(empty.user_id, "");
  EXPECT_FALSE(empty.is_star);
  EXPECT_EQ(empty.star_time, 0);
  EXPECT_EQ(empty.new_msg_model_id, "");
  db::insert(conn, "user_session", as_read(empty).changes());
  EXPECT_EQ(sessions(), std::vector<user_session::Model>{empty});
  // A second insert of the same record reuses id 0 and hits the unique id.
  EXPECT_EQ(error_of([&] { db::insert(conn, "user_session", as_read(empty).changes()); }),
            "Execution Error: UNIQUE constraint failed: user_session.id");
}

TEST_F(DbRows, UpdateWritesOnlyTheSetColumnsOfTheRowFoundById) {
  auto m = sample_session("a");
  m.id = 5;
  db::insert(conn, "user_session", as_read(m).changes());
  // Changed behind the update's back: an update must not write it back.
  conn.execute(R"(UPDATE "user_session" SET "user_nick" = 'elsewhere')");
  auto u = as_read(m);
  u.set<&user_session::Model::new_msg_content>("新消息");
  u.set<&user_session::Model::update_time>(42);
  // Only the two Set columns appear in SET. The key's value comes from the id entry even though
  // that entry is Unchanged.
  const auto sql = db::build_update("user_session", u.changes(), "id");
  EXPECT_EQ(sql.text,
            R"(UPDATE "user_session" SET "new_msg_content" = ?, "update_time" = ? WHERE "id" = ?)");
  db::update_by_key(conn, "user_session", u.changes(), "id");
  auto got = sessions().at(0);
  EXPECT_EQ(got.new_msg_content, "新消息");
  EXPECT_EQ(got.update_time, 42);
  EXPECT_EQ(got.user_nick, "elsewhere");
}

TEST_F(DbRows, UpdateFailures) {
  auto m = sample_session("a");
  m.id = 5;
  db::insert(conn, "user_session", as_read(m).changes());
  // missing points the update at an id no row has. no_key leaves the key out.
  // nothing_set_missing_row sets only the key, so no column besides it is Set and no row matches.
  auto missing = as_read(m);
  missing.set<&user_session::Model::id>(6);
  missing.set<&user_session::Model::user_nick>("x");
  auto no_key = as_read(m);
  no_key.leave_out<&user_session::Model::id>();
  no_key.set<&user_session::Model::user_nick>("x");
  auto nothing_set_missing_row = as_read(m);
  nothing_set_missing_row.set<&user_session::Model::id>(6);
  struct Case {
    const char *label;
    db::ChangeSet changes;
    std::string text;
  } cases[] = {
      {"no row has the id", missing.changes(), "None of the records are updated"},
      {"no set column, no row", nothing_set_missing_row.changes(),
       "None of the records are updated"},
      {"key not set", no_key.changes(),
       "Execution Error: an update needs the key column \"id\" set"},
  };
  // All three refusals are db::Error texts; the first two share the same message.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(error_of([&] { db::update_by_key(conn, "user_session", c.changes, "id"); }), c.text);
  }
  // None of the failed updates changed the stored row.
  EXPECT_EQ(sessions().at(0).user_nick, m.user_nick);
  // An update with no Set column on an existing row is no error.
  EXPECT_EQ(error_of([&] { db::update_by_key(conn, "user_session", as_read(m).changes(), "id"); }),
            "");
}

// A description must name every member, in the struct's order: else a
// column and its JSON key would be dropped or swapped unseen.
struct Whole {
  std::int32_t a = 0;
  std::string b;
  bool c = false;
};
BOOST_DESCRIBE_STRUCT(Whole, (), (a, b, c))
struct Partial {
  std::int32_t a = 0;
  std::string b;
  bool c = false;
};
BOOST_DESCRIBE_STRUCT(Partial, (), (a, c))
struct Swapped {
  std::string a;
  std::string b;
};
BOOST_DESCRIBE_STRUCT(Swapped, (), (b, a))
static_assert(entities::described_whole<Whole>());
static_assert(!entities::described_whole<Partial>());
static_assert(!entities::described_whole<Swapped>());
static_assert(entities::described_whole<user_session::Model>());
static_assert(entities::described_whole<user_msg::Model>());
static_assert(entities::kColumns<Whole>[1] == "b");
static_assert(entities::index_of<&Whole::c>() == 2);
// int32 maps to Int32, string to Text and bool to Integer.
static_assert(entities::kColumnKinds<Whole> ==
              std::array{db::ColumnKind::Int32, db::ColumnKind::Text, db::ColumnKind::Integer});

// A record of a few columns takes each by the table record's name and type.
struct Few {
  // Few takes two of Whole's columns in a different order, with the same types, so columns_within
  // holds; Retyped declares a as a string where Whole has an int32, so it does not.
  bool c = false;
  std::string b;
};
BOOST_DESCRIBE_STRUCT(Few, (), (c, b))
struct Retyped {
  std::string a;
};
BOOST_DESCRIBE_STRUCT(Retyped, (), (a))
static_assert(entities::columns_within<Few, Whole>());
static_assert(!entities::columns_within<Retyped, Whole>());

// What the statement builders get from a change record: every column in
// the record's order, with the entry's state and, unless left out, its value.
TEST_F(DbRows, ChangeRecordEntries) {
  using M = user_session::Model;
  using State = db::ColumnChange::State;
  auto u = as_read(sample_session("a"));
  u.set<&M::user_nick>("b");
  // hold changes the entry's value but keeps it Unchanged, so the id case below expects 7 with
  // Unchanged.
  u.hold<&M::id>(7);
  // A left-out entry is NotSet and carries a null value, which is what keeps it out of an insert.
  u.leave_out<&M::star_time>();
  EXPECT_EQ(u.state<&M::user_id>(), State::Unchanged);
  EXPECT_EQ(u.value<&M::user_nick>(), "b");
  const auto changes = u.changes();
  // There is one entry per described column, in the record's order, whatever the states are.
  ASSERT_EQ(changes.size(), entities::kColumns<M>.size());
  for (std::size_t i = 0; i < changes.size(); ++i)
    EXPECT_EQ(changes[i].column, entities::kColumns<M>[i]);
  struct Case {
    std::string_view column;
    State state;
    db::Value value;
  } cases[] = {
      {"id", State::Unchanged, std::int64_t{7}},
      {"user_id", State::Unchanged, std::string("a")},
      {"user_nick", State::Set, std::string("b")},
      {"is_star", State::Unchanged, std::int64_t{1}},
      {"star_time", State::NotSet, db::Null{}},
      {"new_msg_model_id", State::Unchanged, std::string("m-1")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.column));
    const auto found = std::find_if(changes.begin(), changes.end(),
                                    [&](const auto &e) { return e.column == c.column; });
    ASSERT_NE(found, changes.end());
    EXPECT_EQ(found->state, c.state);
    EXPECT_EQ(found->value, c.value);
  }
  // all_set marks every entry Set, including the id.
  for (const auto &e : entities::Changes<M>::all_set(sample_session("a")).changes())
    EXPECT_EQ(e.state, State::Set) << e.column;
}

// The columns each record describes are the columns the migrations make.
TEST_F(DbRows, TheDescribedColumnsAreTheTableColumns) {
  auto table_columns = [&](const char *table) {
    std::vector<std::string> out;
    for (const auto &row :
         conn.query("SELECT name FROM pragma_table_info(?) ORDER BY name", {std::string(table)}))
      out.push_back(row.get<std::string>("name"));
    return out;
  };
  auto sorted = [](const auto &columns) {
    std::vector<std::string> out(columns.begin(), columns.end());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(table_columns("user_session"), sorted(entities::kColumns<user_session::Model>));
  EXPECT_EQ(table_columns("user_msg"), sorted(entities::kColumns<user_msg::Model>));
}

TEST_F(DbRows, SessionRowReadFailuresNameTheColumn) {
  // Only these columns are given, so the rest take their defaults or NULL; new_msg_model_id stays
  // NULL.
  conn.execute(R"(INSERT INTO "user_session" ("user_id", "user_head_url", "user_nick",
    "user_user_name", "robot_id", "robot_user_name", "robot_nick", "robot_robot_type",
    "robot_head_url", "session_order", "new_msg_type", "new_msg_content", "new_msg_time",
    "update_time") VALUES ('a', '', '', '', '', '', '', 0, '', 0, 0, '', 0, 0))");
  struct Case {
    const char *label;
    const char *setup;
    const char *select;
    std::string text;
  } cases[] = {
      {"NULL left by migration 4", "", R"(SELECT * FROM "user_session")",
       "Type Error: A null value was encountered while decoding new_msg_model_id"},
      {"text in an integer column",
       R"(UPDATE "user_session" SET "new_msg_model_id" = '', "session_order" = 'abc')",
       R"(SELECT * FROM "user_session")",
       "Query Error: error occurred while decoding column \"session_order\": a value of storage "
       "class TEXT cannot be read as an integer"},
      {"integer beyond 32 bits",
       R"(UPDATE "user_session" SET "session_order" = 1, "robot_robot_type" = 4294967296)",
       R"(SELECT * FROM "user_session")",
       "Query Error: error occurred while decoding column \"robot_robot_type\": integer "
       "4294967296 is out of range for i32"},
      {"column not in the result", R"(UPDATE "user_session" SET "robot_robot_type" = 1)",
       R"(SELECT "id", "user_id" FROM "user_session")",
       "Query Error: no column found for name: user_head_url"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // The first case needs no setup, so an empty text skips the execute.
    if (*c.setup)
      conn.execute(c.setup);
    auto rows = conn.query(c.select);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(error_of([&] { entities::read_row<user_session::Model>(rows[0]); }), c.text);
  }
  // Now readable as a whole, also under a prefix.
  auto rows = conn.query(R"(SELECT "id" AS "s_id", * FROM "user_session")");
  EXPECT_EQ(entities::read_row<user_session::Model>(rows[0]).robot_robot_type, 1);
  EXPECT_EQ(error_of([&] { entities::read_row<user_session::Model>(rows[0], "s_"); }),
            "Query Error: no column found for name: s_user_id");
}

// What a batch checks in place before it reads a stored row's few columns: a
// row holds the kinds exactly when the record reads it.
TEST_F(DbRows, SessionColumnKindsHoldExactlyWhenTheRowReads) {
  constexpr auto &kColumnKinds = entities::kColumnKinds<user_session::Model>;
  constexpr auto &kColumns = entities::kColumns<user_session::Model>;
  db::insert(conn, "user_session", as_read(sample_session("a")).changes());
  // The select lists the described columns in field order, which is the order the kinds are given
  // in.
  std::string columns;
  for (auto c : kColumns)
    columns += (columns.empty() ? "" : ", ") + db::quote_ident(c);
  const std::string select = "SELECT " + columns + R"( FROM "user_session")";
  // There is only one row, so held ends with that row's answer. holds must agree with whether
  // read_row succeeds on the same row.
  auto check = [&](bool reads) {
    bool held = false;
    conn.query_views(select, {}, [&](const db::RowView &row) {
      held = row.holds(kColumnKinds);
      EXPECT_EQ(error_of([&] { entities::read_row<user_session::Model>(row.row()); }).empty(),
                reads);
    });
    EXPECT_EQ(held, reads);
  };
  check(true);
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    SCOPED_TRACE(std::string(kColumns[i]));
    const std::string column = db::quote_ident(kColumns[i]);
    // The column's current value is kept, so it can be restored after each bad value.
    const db::Value own =
        conn.query("SELECT " + column + R"( FROM "user_session")").at(0).values().at(0);
    // Values no column affinity turns into the kind asked; one that the
    // column's constraints refuse is never stored, so no case.
    std::vector<std::string> bad = {"X'35'", "NULL"};
    // Int32 columns also get a value beyond 32 bits, which the table stores but the record cannot
    // read.
    if (kColumnKinds[i] == db::ColumnKind::Int32)
      bad.insert(bad.begin(), "4294967296");
    for (const auto &value : bad) {
      SCOPED_TRACE(value);
      // A bad value the update refuses never reaches storage, so there is nothing to check for it.
      if (!error_of([&] {
             conn.execute("UPDATE \"user_session\" SET " + column + " = " + value);
           }).empty())
        continue;
      check(false);
      // The saved value is bound back, which restores the exact stored type, and the row must read
      // again.
      conn.execute("UPDATE \"user_session\" SET " + column + " = ?", {own});
      check(true);
    }
  }
}

// ---- message rows ------------------------------------------------------------------------

TEST_F(DbRows, MessageRoundTripWithAndWithoutQuote) {
  auto quoted = sample_msg(10, 7, 1);
  quoted.qoute = user_msg::Quote{"张三 \"A\"\\", "第一行\n第二行 \"q\" \\ end"};
  auto plain = sample_msg(11, 7, 2);
  // Both records go in through one insert.
  db::insert_many(conn, "user_msg", {as_read(quoted).changes(), as_read(plain).changes()});
  EXPECT_EQ(messages(), (std::vector<user_msg::Model>{quoted, plain}));
  // A message without a quote stores NULL rather than empty text.
  EXPECT_EQ(db_test::sqlite3_tool(file, "SELECT qoute IS NULL FROM user_msg ORDER BY id"),
            "0\n1\n");
  // The quote is stored as JSON object text, with its quotes, backslash and newline escaped.
  EXPECT_EQ(db_test::sqlite3_tool(file, "SELECT qoute FROM user_msg WHERE id = 10"),
            R"({"user_nick":"张三 \"A\"\\","message":"第一行\n第二行 \"q\" \\ end"})"
            "\n");
}

TEST_F(DbRows, TheOrderColumnWorksLikeAnyOther) {
  // The orders are 30, 10, 20 and 10; "order" is a keyword, so the builders must quote it for
  // these statements to run.
  for (auto [id, order] : {std::pair{1, 30}, {2, 10}, {3, 20}, {4, 10}})
    db::insert(conn, "user_msg", as_read(sample_msg(id, 7, order)).changes());
  // order >= 20 and descending (the true flag), so the ids come out as 1 (30) and then 3 (20).
  auto got = messages({"user_msg",
                       {},
                       {{"order", db::Condition::Op::Ge, {std::int64_t{20}}}},
                       {{"order", true}},
                       {},
                       {}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, 1);
  EXPECT_EQ(got[1].id, 3);
  // Moves id 2 from 10 to 99, leaving only id 4 with order 10, so the delete below removes one
  // row.
  auto u = as_read(sample_msg(2, 7, 10));
  u.set<&user_msg::Model::order>(99);
  db::update_by_key(conn, "user_msg", u.changes(), "id");
  EXPECT_EQ(db::delete_where(conn, "user_msg", {db::eq("order", std::int64_t{10})}), 1);
  const db::Select page{"user_msg", {"id", "order"}, {}, {{"order"}}, 2, 1};
  EXPECT_EQ(db::build_select(page).text,
            R"(SELECT "id", "order" FROM "user_msg" ORDER BY "order" ASC LIMIT ? OFFSET ?)");
  std::vector<std::pair<std::int64_t, std::int32_t>> rows;
  for (const auto &row : db::select(conn, page))
    rows.emplace_back(row.get<std::int64_t>("id"), row.get<std::int32_t>("order"));
  // Left: id 3 (20), id 1 (30), id 2 (99); the page skips the first.
  EXPECT_EQ(rows, (std::vector<std::pair<std::int64_t, std::int32_t>>{{1, 30}, {2, 99}}));
}

TEST_F(DbRows, DeleteByFilter) {
  // user_id is id % 2, giving 1, 0, 1, 0 for ids 1 to 4.
  for (int id = 1; id <= 4; ++id)
    db::insert(conn, "user_msg", as_read(sample_msg(id, id % 2, 0)).changes());
  // id 9 does not exist, so only two rows go.
  EXPECT_EQ(db::delete_where(conn, "user_msg",
                             {db::in("id", {std::int64_t{1}, std::int64_t{2}, std::int64_t{9}})}),
            2);
  // An empty IN list deletes nothing and raises no error.
  EXPECT_EQ(db::delete_where(conn, "user_msg", {db::in("id", {})}), 0);
  // Of ids 3 and 4 only id 3 has user_id 1, which leaves id 4.
  EXPECT_EQ(db::delete_where(conn, "user_msg", {db::eq("user_id", std::int64_t{1})}), 1);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].id, 4);
}

TEST_F(DbRows, RecordsOfOneInsertMustNameTheSameColumns) {
  auto a = as_read(sample_msg(1, 1, 0));
  auto b = as_read(sample_msg(2, 1, 0));
  // b leaves out one column that a writes, so the two records name different columns.
  b.leave_out<&user_msg::Model::other>();
  EXPECT_EQ(error_of([&] {
              db::insert_many(conn, "user_msg", {a.changes(), b.changes()});
            }),
            "Execution Error: records of one insert must name the same columns");
  // The refusal comes before anything is written: even the first record is absent.
  EXPECT_TRUE(messages().empty());
}

TEST_F(DbRows, QuoteColumnReading) {
  // Each case reads either to quote (nullopt standing for no quote) or to a failure whose text
  // contains error.
  struct Case {
    const char *label;
    db::Value stored;
    std::optional<user_msg::Quote> quote; // when it reads
    std::string error;                    // when it does not
  } cases[] = {
      {"NULL is no quote", db::Null{}, std::nullopt, ""},
      {"object", std::string(R"({"user_nick":"A","message":"B"})"), user_msg::Quote{"A", "B"}, ""},
      {"object in the other order with an extra member",
       std::string(R"({"x":[1],"message":"B","user_nick":"A"})"), user_msg::Quote{"A", "B"}, ""},
      {"array of two strings", std::string(R"(["A","B"])"), user_msg::Quote{"A", "B"}, ""},
      {"object without message", std::string(R"({"user_nick":"A"})"), std::nullopt,
       "missing field `message`"},
      {"member twice", std::string(R"({"user_nick":"A","message":"B","user_nick":"C"})"),
       std::nullopt, "duplicate field `user_nick`"},
      {"non-string member", std::string(R"({"user_nick":1,"message":"B"})"), std::nullopt,
       "invalid type: integer `1`, expected a string"},
      {"array of one", std::string(R"(["A"])"), std::nullopt,
       "invalid length 1, expected struct Quote with 2 elements"},
      {"array of three", std::string(R"(["A","B","C"])"), std::nullopt,
       "invalid length 3, expected fewer elements in array"},
      {"a JSON string", std::string(R"("AB")"), std::nullopt,
       "invalid type: string \"AB\", expected struct Quote"},
      {"not JSON", std::string("A: B"), std::nullopt, "parse error"},
      {"a number (the column's affinity keeps it as text)", std::int64_t{5}, std::nullopt,
       "invalid type: integer `5`, expected struct Quote"},
      {"stored as a blob", db::Blob{"{}"}, std::nullopt,
       "a value of storage class BLOB cannot be read as a quote"},
  };
  const std::string prefix = "Query Error: error occurred while decoding column \"qoute\": ";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // The table is reset to one message for each case, and the stored value is written straight
    // into the column.
    conn.execute(R"(DELETE FROM "user_msg")");
    db::insert(conn, "user_msg", as_read(sample_msg(1, 1, 0)).changes());
    conn.execute(R"(UPDATE "user_msg" SET "qoute" = ?)", {c.stored});
    if (c.error.empty()) {
      EXPECT_EQ(messages().at(0).qoute, c.quote);
    } else {
      const auto text = error_of([&] { messages(); });
      // Every quote failure is wrapped with the column-decoding prefix; only part of the detail is
      // matched, since some texts, such as the parse error, carry more after it.
      EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
      EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
  }
}

TEST_F(DbRows, MessageNullsFailButForTheQuote) {
  // Only id and user_id are given, so the remaining columns hold NULL.
  conn.execute(R"(INSERT INTO "user_msg" ("id", "user_id") VALUES (1, 2))");
  // The read stops at the first NULL in field order, qd_user_id. A NULL quote by itself would read
  // as no quote.
  EXPECT_EQ(error_of([&] { messages(); }),
            "Type Error: A null value was encountered while decoding qd_user_id");
}

} // namespace
