// The session and message stores through the command road (windowless),
// each beside the same work done with the bare SQLite C API in the same run.
//
//   build/bench/store_bench [pages | sessions | messages]
//
// Prints figures only; it never fails on a time.
#include "../migration/src/lib.hpp" // by path: src/lib.hpp has the same name
#include "shell/page_message.hpp"
#include "support/fake_backend.hpp"
#include "user_msg_store.hpp"
#include "user_session.hpp"
#include "user_session_store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using shell::json;
using Clock = std::chrono::steady_clock;

// Rows seeded for the pages part; at 100 rows a page this gives page indexes 0 to 999.
constexpr int kRows = 100000;
constexpr int kPageCalls = 100;
constexpr int kBatch = 1000;
constexpr int kMessages = 5000;
// Repetitions per measured batch; with 9 samples, median picks the fifth smallest.
constexpr int kReps = 9;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes the samples by value so sorting leaves the caller's vector in its order, then picks the
// lower nearest rank, index floor(q * (n - 1)): with 100 samples q = 0.99 gives index 98, the
// second largest, and q = 0 gives the smallest, the best run.
double quantile(std::vector<double> t, double q) {
  std::sort(t.begin(), t.end());
  return t[static_cast<std::size_t>(q * static_cast<double>(t.size() - 1))];
}

// ---- the bare C API ------------------------------------------------------------

struct Bare {
  // One connection per object: the destructor closes it, and copying is deleted so the handle is
  // closed once.
  sqlite3 *db = nullptr;
  explicit Bare(const std::string &path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr))
      throw std::runtime_error(sqlite3_errmsg(db));
    // Waits up to 5 s on a locked database before a statement fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
  }
  ~Bare() { sqlite3_close_v2(db); }
  Bare(const Bare &) = delete;
  Bare &operator=(const Bare &) = delete;

  // Runs SQL that returns no rows; the error text is copied into a std::string before sqlite3_free
  // releases it.
  void exec(const char *sql) {
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string text = err ? err : "exec failed";
      sqlite3_free(err);
      throw std::runtime_error(text);
    }
  }
  // A length of -1 makes SQLite read the SQL up to its terminating NUL.
  sqlite3_stmt *prepare(const std::string &sql) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
    return s;
  }
  // Steps to the end, fetching every column as text so the bare side pays for the same conversion
  // a row reader does, then resets and clears bindings so the statement can be bound and run
  // again.
  void run(sqlite3_stmt *s) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(s); ++i)
        (void)sqlite3_column_text(s, i); // read each value, as a row reader would
    }
    if (rc != SQLITE_DONE)
      throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

// Gives the bare databases the schema through the same migrations, so both sides write to the same
// tables.
void migrate(const std::string &path) {
  auto conn = db::Connection::open(path);
  migration::run_migrations(conn);
}

// Nineteen columns with id first and user_id second; bare_session_batch relies on that order when
// it reads columns 0 and 1.
const char *kSessionCols =
    R"("id", "user_id", "user_head_url", "user_nick", "user_user_name", "robot_id",)"
    R"( "robot_user_name", "robot_nick", "robot_robot_type", "robot_head_url", "session_order",)"
    R"( "new_msg_type", "new_msg_content", "new_msg_time", "update_time", "is_star", "star_time",)"
    R"( "csim_relpy_time", "new_msg_model_id")";

// Comma-separated bind markers: 3 gives "?, ?, ?" and 0 gives an empty string.
std::string placeholders(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += i ? ", ?" : "?";
  return s;
}

// The 18 columns but id of a session, bound from index `first`.
void bind_session(sqlite3_stmt *s, int first, const std::string &user_id, std::int64_t now) {
  // Binds 18 values, first to first + 17, in the column order of kInsertSession; with first = 1
  // the UPDATE's WHERE id marker is left at index 19.
  const std::string text = "text of " + user_id;
  int i = first;
  sqlite3_bind_text(s, i++, user_id.c_str(), -1, SQLITE_TRANSIENT);
  for (int k = 0; k < 6; ++k)
    sqlite3_bind_text(s, i++, text.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(s, i++, 1);
  sqlite3_bind_text(s, i++, text.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, i++, 3);
  sqlite3_bind_int(s, i++, 1);
  sqlite3_bind_text(s, i++, text.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, i++, now);
  sqlite3_bind_int64(s, i++, now);
  sqlite3_bind_int(s, i++, 0);
  sqlite3_bind_int64(s, i++, 0);
  sqlite3_bind_int(s, i++, 0);
  sqlite3_bind_text(s, i++, text.c_str(), -1, SQLITE_TRANSIENT);
}

// The id column is left out, so each new row gets its id from SQLite, which bare_session_batch
// reads back with sqlite3_last_insert_rowid.
const char *kInsertSession =
    R"(INSERT INTO "user_session" ("user_id", "user_head_url", "user_nick", "user_user_name",)"
    R"( "robot_id", "robot_user_name", "robot_nick", "robot_robot_type", "robot_head_url",)"
    R"( "session_order", "new_msg_type", "new_msg_content", "new_msg_time", "update_time",)"
    R"( "is_star", "star_time", "csim_relpy_time", "new_msg_model_id"))"
    R"( VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// All n inserts share one transaction, so 100,000 rows commit once rather than once per row.
void seed_sessions(const std::string &path, int n) {
  Bare b(path);
  b.exec("BEGIN");
  sqlite3_stmt *ins = b.prepare(kInsertSession);
  for (int i = 0; i < n; ++i) {
    // The timestamp grows with i, so every seeded row has its own update_time and the descending
    // page order is total.
    bind_session(ins, 1, "seed-" + std::to_string(i), 1714000000000 + i);
    b.run(ins);
  }
  sqlite3_finalize(ins);
  b.exec("COMMIT");
}

// Each timed read includes opening the connection and preparing the statement, to match the
// store's per-command connection.
std::vector<double> bare_pages(const std::string &path, const std::vector<int> &indexes) {
  std::vector<double> out;
  for (int index : indexes) {
    const auto t0 = Clock::now();
    Bare b(path); // a connection per read, as the store opens one per command
    sqlite3_stmt *s =
        b.prepare(std::string("SELECT ") + kSessionCols +
                  R"( FROM "user_session" ORDER BY "update_time" DESC LIMIT ? OFFSET ?)");
    sqlite3_bind_int64(s, 1, 100);
    // The offset is the page index times the page size: index 250 returns rows 25,000 to 25,099 of
    // the newest-first order.
    sqlite3_bind_int64(s, 2, static_cast<std::int64_t>(index) * 100);
    b.run(s);
    sqlite3_finalize(s);
    out.push_back(ms_since(t0));
  }
  return out;
}

// In one transaction: one read of the stored rows, then an insert (or an
// update of every column) and a read-back per session.
double bare_session_batch(const std::string &path, const std::vector<std::string> &ids,
                          bool stored) {
  // The time includes opening the connection, so it covers what one road command covers.
  const auto t0 = Clock::now();
  Bare b(path);
  // IMMEDIATE takes the write lock at BEGIN, so the later writes cannot fail to upgrade a read
  // lock.
  b.exec("BEGIN IMMEDIATE");
  // One IN query finds which of the ids are already stored, with one bind marker per id.
  sqlite3_stmt *look = b.prepare(std::string("SELECT ") + kSessionCols +
                                 R"( FROM "user_session" WHERE "user_id" IN ()" +
                                 placeholders(static_cast<int>(ids.size())) + ")");
  for (std::size_t i = 0; i < ids.size(); ++i)
    sqlite3_bind_text(look, static_cast<int>(i + 1), ids[i].c_str(), -1, SQLITE_TRANSIENT);
  // Maps user_id to row id; try_emplace keeps the first row if a user_id occurs twice.
  std::unordered_map<std::string, std::int64_t> found;
  while (sqlite3_step(look) == SQLITE_ROW)
    found.try_emplace(reinterpret_cast<const char *>(sqlite3_column_text(look, 1)),
                      sqlite3_column_int64(look, 0));
  sqlite3_finalize(look);
  // With stored rows every column but id is overwritten, the id going to marker 19; otherwise the
  // 18-column insert runs.
  sqlite3_stmt *write =
      stored ? b.prepare(R"(UPDATE "user_session" SET "user_id" = ?, "user_head_url" = ?,)"
                         R"( "user_nick" = ?, "user_user_name" = ?, "robot_id" = ?,)"
                         R"( "robot_user_name" = ?, "robot_nick" = ?, "robot_robot_type" = ?,)"
                         R"( "robot_head_url" = ?, "session_order" = ?, "new_msg_type" = ?,)"
                         R"( "new_msg_content" = ?, "new_msg_time" = ?, "update_time" = ?,)"
                         R"( "is_star" = ?, "star_time" = ?, "csim_relpy_time" = ?,)"
                         R"( "new_msg_model_id" = ? WHERE "id" = ?)")
             : b.prepare(kInsertSession);
  sqlite3_stmt *back = b.prepare(std::string("SELECT ") + kSessionCols +
                                 R"( FROM "user_session" WHERE "id" = ? LIMIT 1)");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    bind_session(write, 1, ids[i], 1714000000000);
    if (stored)
      sqlite3_bind_int64(write, 19, found.at(ids[i]));
    b.run(write);
    // New rows are read back by the rowid SQLite just assigned, stored ones by the id found above.
    sqlite3_bind_int64(back, 1, stored ? found.at(ids[i]) : sqlite3_last_insert_rowid(b.db));
    // Only the first step is checked, then reset, so each read-back costs one row.
    if (sqlite3_step(back) != SQLITE_ROW) // the read-back: is the row there
      throw std::runtime_error("row not read back");
    sqlite3_reset(back);
  }
  sqlite3_finalize(write);
  sqlite3_finalize(back);
  b.exec("COMMIT");
  return ms_since(t0);
}

// Twenty-four message columns, id included; the insert below binds them in this order.
const char *kMsgCols =
    R"("id", "qd_user_id", "user_id", "user_head_url", "user_nick", "user_user_name", "robot_id",)"
    R"( "robot_user_name", "robot_nick", "robot_robot_type", "robot_head_url", "msg_id", "msg_type",)"
    R"( "message", "analysis_message", "is_robot_send", "other", "send_date_time", "order",)"
    R"( "is_revoke", "create_time", "sequence", "qoute", "add_time")";

// Like the store's batch: one lookup of all n ids in the transaction, its rows read and discarded,
// then one insert per message with an explicit id.
double bare_batch_add(const std::string &path, int first_id, int n) {
  const auto t0 = Clock::now();
  Bare b(path);
  b.exec("BEGIN IMMEDIATE");
  sqlite3_stmt *look = b.prepare(std::string("SELECT ") + kMsgCols +
                                 R"( FROM "user_msg" WHERE "id" IN ()" + placeholders(n) + ")");
  for (int i = 0; i < n; ++i)
    sqlite3_bind_int64(look, i + 1, first_id + i);
  b.run(look);
  sqlite3_finalize(look);
  // The insert binds all 24 columns, so the marker count must match kMsgCols.
  sqlite3_stmt *ins = b.prepare(std::string("INSERT INTO \"user_msg\" (") + kMsgCols +
                                ") VALUES (" + placeholders(24) + ")");
  // Literals are bound SQLITE_STATIC since they outlive the statement; the per-message text is
  // SQLITE_TRANSIENT because it is destroyed each iteration.
  for (int i = 0; i < n; ++i) {
    const std::string text = "message " + std::to_string(i);
    int k = 1;
    sqlite3_bind_int64(ins, k++, first_id + i);
    sqlite3_bind_int64(ins, k++, 7);
    sqlite3_bind_int64(ins, k++, 5);
    for (int j = 0; j < 6; ++j)
      sqlite3_bind_text(ins, k++, "u", -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, k++, 1);
    sqlite3_bind_text(ins, k++, "rh", -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, k++, "msg", -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, k++, 1);
    sqlite3_bind_text(ins, k++, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, k++, "", -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, k++, 0);
    sqlite3_bind_text(ins, k++, "", -1, SQLITE_STATIC);
    sqlite3_bind_int64(ins, k++, 1714000000);
    sqlite3_bind_int(ins, k++, 0);
    sqlite3_bind_int(ins, k++, 0);
    sqlite3_bind_int64(ins, k++, 1714000000 + i);
    sqlite3_bind_int(ins, k++, 1);
    sqlite3_bind_null(ins, k++);
    sqlite3_bind_int64(ins, k++, 1714000000000);
    b.run(ins);
  }
  sqlite3_finalize(ins);
  b.exec("COMMIT");
  return ms_since(t0);
}

// ---- the command road ------------------------------------------------------------

// The text of a call as the page sends it (the page writes it, not the host).
std::string message_text(int id, const std::string &cmd, json args) {
  // Built before timing starts, so the timed part is the host's alone.
  return json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
}

// The host's part of a call: the message's text in, the reply out.
json call_text(testing_support::Harness &h, int id, const std::string &text) {
  // Scans the page's sent messages for the reply carrying this id while pumping the loop, then
  // empties the list so the next call's scan starts with no older replies.
  auto &sent = h.backend().sent["main"];
  h.app->handle_page_message("main", shell::origin_of(h.app->app_url()), text);
  std::optional<json> reply;
  h.backend().pump_until([&] {
    for (auto &m : sent)
      if (m["kind"] == "reply" && m["id"] == id)
        reply = std::move(m);
    return reply.has_value();
  });
  sent.clear();
  // A missing reply or one with ok false throws, stopping the run instead of printing a time for a
  // failed call.
  if (!reply || !(*reply)["ok"].get<bool>())
    throw std::runtime_error("call " + std::to_string(id) + ": " +
                             (reply ? (*reply)["value"].dump() : "no reply"));
  return (*reply)["value"];
}

// Unlike call_text, goes through the harness's own call and is used for setup and the untimed-text
// pages part; it throws when the reply is not ok.
json call(testing_support::Harness &h, const std::string &cmd, json args) {
  const auto r = h.call(cmd, std::move(args));
  if (!r.ok)
    throw std::runtime_error(cmd + ": " + r.value.dump());
  return r.value;
}

// The model the page would send for one session; Id 0 is used for both the new and the stored
// pass.
json session(const std::string &user_id) {
  const std::string text = "text of " + user_id;
  return {{"Id", 0},
          {"UserId", user_id},
          {"UserHeadUrl", text},
          {"UserNick", text},
          {"UserUserName", text},
          {"RobotId", text},
          {"RobotUserName", text},
          {"RobotNick", text},
          {"RobotRobotType", 1},
          {"RobotHeadUrl", text},
          {"SessionOrder", 3},
          {"NewMsgType", 1},
          {"NewMsgContent", text},
          {"NewMsgTime", 1714000000000},
          {"UpdateTime", 0},
          {"IsStar", false},
          {"StarTime", 0},
          {"CsimRelpyTime", 0},
          {"NewMsgModelId", text}};
}

// The message id is sent as a string; ids here match those bare_batch_add binds as integers.
json message(std::int64_t id, int i) {
  return {{"Id", std::to_string(id)},
          {"QdUserId", "7"},
          {"UserId", "5"},
          {"UserHeadUrl", "u"},
          {"UserNick", "u"},
          {"UserUserName", "u"},
          {"RobotId", "u"},
          {"RobotUserName", "u"},
          {"RobotNick", "u"},
          {"RobotRobotType", 1},
          {"RobotHeadUrl", "rh"},
          {"MsgId", "msg"},
          {"MsgType", 1},
          {"Message", "message " + std::to_string(i)},
          {"AnalysisMessage", ""},
          {"IsRobotSend", false},
          {"Other", ""},
          {"SendDateTime", "1714000000"},
          {"Order", 0},
          {"IsRevoke", false},
          {"CreateTime", std::to_string(1714000000 + i)},
          {"Sequence", 1},
          {"Qoute", nullptr},
          {"AddTime", "0"}};
}

double median(std::vector<double> t) { return quantile(std::move(t), 0.5); }

// The median, and the best run beside it: on a shared machine the best runs
// are the ones that other work did not slow.
void print_median(const char *what, const std::vector<double> &road,
                  const std::vector<double> &bare) {
  const double road_best = quantile(road, 0), bare_best = quantile(bare, 0);
  std::printf("%-36s road median %7.2f best %7.2f ms   bare median %7.2f best %7.2f ms   x%.2f, "
              "best x%.2f (target x1.5)\n",
              what, median(road), road_best, median(bare), bare_best, median(road) / median(bare),
              road_best / bare_best);
}

// Empties a table on its own connection before each repetition, so every repetition starts from
// the same state.
void clear(const std::string &path, const char *table) {
  Bare b(path);
  b.exec((std::string("DELETE FROM \"") + table + "\"").c_str());
}

} // namespace

int main(int argc, char **argv) {
  // One part alone (pages, sessions, messages), for a profile of it.
  const std::string only = argc > 1 ? argv[1] : "";
  // With no argument every part runs; an argument runs only the part of that name, which may also
  // be read.
  auto runs = [&](const char *part) { return only.empty() || only == part; };
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "vorlan-store-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which the writable data() of the string allows; the run
  // stops with exit code 1 if it fails.
  if (!mkdtemp(tmpl.data()))
    return 1;
  const std::filesystem::path dir = tmpl;
  // Road and bare use separate files, so neither side sees the other's rows or locks.
  const std::string pages_db = (dir / "pages.db").string();
  const std::string batch_db = (dir / "batch.db").string();
  const std::string bare_db = (dir / "bare.db").string();
  const std::string msg_db = (dir / "msg.db").string();
  const std::string bare_msg_db = (dir / "bare_msg.db").string();

  testing_support::Harness h({user_session_store::init(), user_msg_store::init()});
  const std::string S = "plugin:user_session_store|";
  const std::string M = "plugin:user_msg_store|";

  if (runs("pages")) {
    // get_page_all over 100,000 rows.
    call(h, S + "init_connect", {{"dbPath", pages_db}});
    // The store is connected to the file first; the seed rows are then written straight into that
    // same file.
    seed_sessions(pages_db, kRows);
    std::vector<int> indexes;
    // A fixed seed gives the same 100 page indexes on every run, and the bare reads use the same
    // list.
    std::mt19937 rng(7);
    for (int i = 0; i < kPageCalls; ++i)
      indexes.push_back(static_cast<int>(rng() % (kRows / 100)));
    std::vector<double> road;
    for (int index : indexes) {
      const auto t0 = Clock::now();
      call(h, S + "get_page_all", {{"index", index}});
      road.push_back(ms_since(t0));
    }
    const auto bare = bare_pages(pages_db, indexes);
    // With 100 calls, p99 is the second slowest call.
    std::printf("get_page_all, %d rows, %d calls       road p50 %8.2f ms  p99 %8.2f ms   bare p50 "
                "%8.2f ms  p99 %8.2f ms   p50 x%.2f\n",
                kRows, kPageCalls, quantile(road, 0.5), quantile(road, 0.99), quantile(bare, 0.5),
                quantile(bare, 0.99), quantile(road, 0.5) / quantile(bare, 0.5));
  }
  if (runs("sessions")) {
    // updata_batch of 1,000 new sessions, then of the same 1,000 stored ones.
    call(h, S + "init_connect", {{"dbPath", batch_db}});
    migrate(bare_db);
    json models = json::array();
    std::vector<std::string> ids;
    for (int i = 0; i < kBatch; ++i) {
      ids.push_back("user-" + std::to_string(i));
      models.push_back(session(ids.back()));
    }
    std::vector<double> road_new, road_stored, bare_new, bare_stored;
    for (int rep = 0; rep < kReps; ++rep) {
      // Both tables are emptied each repetition, so the first call inserts 1000 rows and the
      // second finds all of them stored.
      clear(batch_db, "user_session");
      clear(bare_db, "user_session");
      // Ids 90000 + rep and 91000 + rep keep every call's reply id distinct within the run.
      const std::string text = message_text(90000 + rep, S + "updata_batch", {{"models", models}});
      auto t0 = Clock::now();
      call_text(h, 90000 + rep, text);
      road_new.push_back(ms_since(t0));
      const std::string again = message_text(91000 + rep, S + "updata_batch", {{"models", models}});
      t0 = Clock::now();
      call_text(h, 91000 + rep, again);
      road_stored.push_back(ms_since(t0));
      // The bare batches run right after the road's within each repetition, so slow spells of the
      // machine fall on both sides.
      bare_new.push_back(bare_session_batch(bare_db, ids, false));
      bare_stored.push_back(bare_session_batch(bare_db, ids, true));
    }
    print_median("updata_batch, 1000 new sessions", road_new, bare_new);
    print_median("updata_batch, 1000 stored sessions", road_stored, bare_stored);
  }
  if (runs("read")) {
    // The updata_batch arguments read alone, as the pages send them, beside
    // the general parser and reader on the same text.
    for (int n : {1000, 10000}) {
      json models = json::array();
      for (int i = 0; i < n; ++i)
        models.push_back(session("user-" + std::to_string(i)));
      // The message is built and padded once, outside the timed loop.
      const std::string message =
          shell::padded_message(message_text(1, S + "updata_batch", {{"models", models}}));
      std::vector<double> road, bare;
      // 41 repetitions: the median is the 21st smallest.
      for (int rep = 0; rep < 41; ++rep) {
        // The message split on the event loop, then its arguments read.
        auto t0 = Clock::now();
        const auto call = shell::split_call(message, [](const std::string &) { return true; });
        if (!call)
          throw std::runtime_error("the message did not split");
        const auto read = user_session::read_list(core::padded_view(message, call->args), "models");
        // Milliseconds times 1000 give the microseconds the line prints.
        road.push_back(ms_since(t0) * 1000);
        // The read must give exactly n records with no irregular ones, so the time is of a
        // complete read.
        if (read.malformed || !read.irregular.empty() || read.records.size() != std::size_t(n))
          throw std::runtime_error("the arguments did not read");
        t0 = Clock::now();
        // The general way: the whole text parsed into a json tree, then the models read from it.
        const auto parsed = core::Reader<std::vector<user_session::Model>>::read(
            json::parse(message)["args"]["models"]);
        bare.push_back(ms_since(t0) * 1000);
        // Both readers must give equal records, or the comparison stops.
        if (parsed != read.records)
          throw std::runtime_error("the readers differ");
      }
      // Here the ratio is general over road, so a figure above 1 means the argument reader was
      // faster.
      std::printf("updata_batch arguments, %5d sessions (%4.2f MB) read: median %8.0f best %8.0f "
                  "us   general parser and reader: median %8.0f best %8.0f us   x%.2f\n",
                  n, static_cast<double>(message.size()) / 1e6, median(road), quantile(road, 0),
                  median(bare), quantile(bare, 0), median(bare) / median(road));
    }
  }
  if (runs("messages")) {
    // batch_add of 5,000 new messages.
    call(h, M + "init_connect", {{"dbPath", msg_db}});
    migrate(bare_msg_db);
    json messages = json::array();
    // Ids 1,000,000 to 1,004,999, the range bare_batch_add inserts and looks up.
    for (int i = 0; i < kMessages; ++i)
      messages.push_back(message(1000000 + i, i));
    std::vector<double> road_msg, bare_msg;
    for (int rep = 0; rep < kReps; ++rep) {
      clear(msg_db, "user_msg");
      clear(bare_msg_db, "user_msg");
      const std::string text = message_text(92000 + rep, M + "batch_add", {{"models", messages}});
      const auto t0 = Clock::now();
      // Any reply other than exactly true stops the run.
      if (call_text(h, 92000 + rep, text) != json(true))
        throw std::runtime_error("batch_add answered false");
      road_msg.push_back(ms_since(t0));
      bare_msg.push_back(bare_batch_add(bare_msg_db, 1000000, kMessages));
    }
    print_median("batch_add, 5000 new messages", road_msg, bare_msg);
  }
  std::printf(
      "(road: the call's JSON text through the command dispatch to its reply, a connection "
      "per command; bare: the same statements with the C API, one transaction; median and best of "
      "%d runs, alternating)\n",
      kReps);

  std::error_code ec;
  // The error_code form keeps a failed removal from throwing at the end.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
