/*
 * Wraps one SQLite handle so callers can run statements by their text with bound parameters and
 * get back rows as values, views or counts. Each statement text is prepared once and kept in a map
 * owned by the connection. A four-slot list of recently used entries is checked before that map.
 * use() binds a kept statement and returns an InUse guard that resets it when the caller's
 * stepping ends. The query entry points differ only in how they read each stepped row: copied into
 * Row values, reused in one Row, or viewed in place through RowView. Transaction issues BEGIN
 * IMMEDIATE through the same connection and rolls back unless commit() succeeded.
 */
#include "connection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace db {

// Wraps the name in double quotes and doubles each quote inside it, so my"col becomes "my""col"
// and is read as one identifier.
std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"')
      out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

// Lets a unique_ptr finalize a prepared statement when it is dropped, which is how kept statements
// are released when the connection clears its map.
struct StmtDeleter {
  void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

std::string message(sqlite3 *db) { return sqlite3_errmsg(db); }

// Prepares one statement; `fail` builds the error of the caller's kind.
template <class Fail> Stmt prepare(sqlite3 *db, std::string_view sql, Fail fail) {
  sqlite3_stmt *raw = nullptr;
  const char *tail = nullptr;
  // sqlite3_prepare_v2 compiles only the first statement of the text and points tail at whatever
  // follows it.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK)
    throw fail(message(db));
  Stmt stmt(raw);
  // Text that is empty or only whitespace prepares successfully yet yields no statement, so a null
  // handle is refused here.
  if (!stmt)
    throw fail("the statement text holds no statement");
  // Only whitespace and semicolons may follow the first statement, because anything after it would
  // never run. "SELECT 1;" passes, while "SELECT 1; SELECT 2" throws.
  if (tail && tail != sql.data() + sql.size() &&
      std::string_view(tail, sql.data() + sql.size() - tail).find_first_not_of(" \t\r\n;") !=
          std::string_view::npos)
    throw fail("the statement text holds more than one statement");
  return stmt;
}

template <class Fail> void bind(sqlite3 *db, sqlite3_stmt *raw, const Params &params, Fail fail) {
  // The statement's placeholder count must equal the number of parameters, so a mismatch is
  // refused before any value is bound.
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(raw)) != params.size())
    throw fail("statement expects " + std::to_string(sqlite3_bind_parameter_count(raw)) +
               " parameters, " + std::to_string(params.size()) + " given");
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] binds to index 1.
    const int idx = static_cast<int>(i + 1);
    const Value &v = params[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<Null>(v))
      rc = sqlite3_bind_null(raw, idx);
    else if (const auto *n = std::get_if<std::int64_t>(&v))
      rc = sqlite3_bind_int64(raw, idx, *n);
    else if (const auto *d = std::get_if<double>(&v))
      rc = sqlite3_bind_double(raw, idx, *d);
    // The parameters outlive the statement's use (it is reset before
    // use() returns), so the engine need not copy them.
    else if (const auto *s = std::get_if<std::string>(&v))
      rc = sqlite3_bind_text64(raw, idx, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    else if (const auto *b = std::get_if<Blob>(&v))
      rc = sqlite3_bind_blob64(raw, idx, b->bytes.data(), b->bytes.size(), SQLITE_STATIC);
    // A failed bind throws at once, and the caller's InUse guard then resets the statement and
    // clears whatever was already bound.
    if (rc != SQLITE_OK)
      throw fail(message(db));
  }
}

// Reads column i into `out`. A text goes into the string `out` already holds
// when it holds one (the previous row's value of the same column), so that a
// long result does not allocate for every text it reads.
void read_column(sqlite3_stmt *s, int i, Value &out) {
  // The branch follows the storage class of this row's value, so one column can yield different
  // Value alternatives from row to row. SQLITE_NULL reaches the default and gives Null.
  switch (sqlite3_column_type(s, i)) {
  case SQLITE_INTEGER:
    out = std::int64_t{sqlite3_column_int64(s, i)};
    return;
  case SQLITE_FLOAT:
    out = sqlite3_column_double(s, i);
    return;
  case SQLITE_TEXT: {
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s, i));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, i));
    if (auto *text = std::get_if<std::string>(&out))
      text->assign(p, n);
    else
      out = std::string(p, n);
    return;
  }
  case SQLITE_BLOB: {
    // A zero-length blob can come back as a null pointer, so it is read as an empty byte string
    // instead.
    const auto *p = static_cast<const char *>(sqlite3_column_blob(s, i));
    out = Blob{std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)))};
    return;
  }
  default:
    out = Null{};
  }
}

} // namespace

// Only the first kinds.size() columns are checked. Text needs TEXT storage, so a NULL fails it,
// and both integer kinds need INTEGER storage. For Int32, 3000000000 is refused while -5 passes.
bool RowView::holds(std::span<const ColumnKind> kinds) const {
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const int c = static_cast<int>(i);
    const int type = sqlite3_column_type(stmt_, c);
    if (kinds[i] == ColumnKind::Text) {
      if (type != SQLITE_TEXT)
        return false;
      continue;
    }
    if (type != SQLITE_INTEGER)
      return false;
    const std::int64_t v = sqlite3_column_int64(stmt_, c);
    if (kinds[i] == ColumnKind::Int32 && (v < std::numeric_limits<std::int32_t>::min() ||
                                          v > std::numeric_limits<std::int32_t>::max()))
      return false;
  }
  return true;
}

std::int64_t RowView::integer(std::size_t i) const {
  return sqlite3_column_int64(stmt_, static_cast<int>(i));
}

std::string_view RowView::text(std::size_t i) const {
  const int c = static_cast<int>(i);
  // The view points into the engine's buffer for the current row, which the next step or the
  // guard's reset replaces.
  const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, c));
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c))};
}

// Copies every column of the current row into fresh values while sharing the kept statement's list
// of column names.
Row RowView::row() const {
  const int n = sqlite3_column_count(stmt_);
  std::vector<Value> values(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    read_column(stmt_, i, values[static_cast<std::size_t>(i)]);
  return Row(*names_, std::move(values));
}

struct Connection::Prepared {
  Stmt stmt;
  std::shared_ptr<const std::vector<std::string>> names; // of the result columns
};

class Connection::InUse {
public:
  explicit InUse(const Prepared &p) : stmt_(p.stmt.get()), prepared_(&p) {}
  // Moving takes the statement pointer and leaves the source null, so only one guard resets a
  // statement handed out by use().
  InUse(InUse &&other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), prepared_(other.prepared_) {}
  InUse &operator=(InUse &&) = delete;
  ~InUse() {
    if (!stmt_)
      return;
    // Resetting returns the statement to its start so the kept handle can run again. Clearing the
    // bindings drops the pointers to the caller's parameter buffers, which were bound without
    // copying.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  sqlite3_stmt *get() const { return stmt_; }
  const std::shared_ptr<const std::vector<std::string>> &names() const { return prepared_->names; }

private:
  sqlite3_stmt *stmt_;
  const Prepared *prepared_;
};

template <class Fail>
Connection::InUse Connection::use(std::string_view sql, const Params &params, Fail fail) {
  // The recent list is scanned by plain string comparison first, so a batch that cycles through a
  // few long texts does not hash them on every row.
  PreparedMap::value_type *entry = nullptr;
  for (auto *e : recent_)
    if (e && e->first == sql) {
      entry = e;
      break;
    }
  if (!entry) {
    // A miss shifts the recent entries one place back, dropping the oldest, and puts this one
    // first: [A, B, C, D] becomes [X, A, B, C]. The stored pointers stay valid because an
    // unordered_map keeps its nodes in place when it grows.
    entry = &*prepare_kept(sql, fail);
    std::copy_backward(recent_.begin(), recent_.end() - 1, recent_.end());
    recent_.front() = entry;
  }
  InUse in_use(*entry->second); // reset on every path out
  bind(db_, in_use.get(), params, fail);
  return in_use;
}

template <class Fail>
Connection::PreparedMap::iterator Connection::prepare_kept(std::string_view sql, Fail fail) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    auto p = std::make_unique<Prepared>();
    p->stmt = prepare(db_, sql, fail);
    // Column names are read once here and shared by every Row built from this statement, so a
    // result does not copy them per row.
    const int n = sqlite3_column_count(p->stmt.get());
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      names->emplace_back(sqlite3_column_name(p->stmt.get(), i));
    p->names = std::move(names);
    // The text is copied into an owned string only when it is first kept.
    it = prepared_.emplace(std::string(sql), std::move(p)).first;
  }
  return it;
}

Connection Connection::open(const std::string &path) {
  // The engine may be built to read "file:..." names as URIs, whose
  // parameters could change the open mode; the page's path is a plain path.
  const std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
  sqlite3 *raw = nullptr;
  // A connection is only ever used by one thread at a time (see the header),
  // so the engine's own lock around every call on it is not needed.
  const int rc =
      sqlite3_open_v2(name.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // sqlite3_open_v2 can hand back a handle even when it fails. When no handle was allocated, the
  // message comes from sqlite3_errstr(rc) instead.
  Connection conn(raw); // closes the handle on every failure below
  if (rc != SQLITE_OK)
    throw Error::connection(raw ? message(raw) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(raw, 0);
  // A locked file is retried for up to kBusyTimeoutMs before a statement fails with a busy error.
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // SQLite reads the file lazily; touch the header now so that a file that
  // is not a database fails at the open.
  char *err = nullptr;
  if (sqlite3_exec(raw, "PRAGMA schema_version", nullptr, nullptr, &err) != SQLITE_OK) {
    // The engine's error string is preferred, and it is released with sqlite3_free because
    // sqlite3_exec allocated it.
    std::string text = err ? err : message(raw);
    sqlite3_free(err);
    throw Error::connection(text);
  }
  return conn;
}

Connection::Connection(sqlite3 *db) : db_(db) {}

// Moving leaves the source with a null handle and no statements, so its destructor closes nothing.
Connection::Connection(Connection &&other) noexcept
    : db_(std::exchange(other.db_, nullptr)), prepared_(std::move(other.prepared_)),
      recent_(std::exchange(other.recent_, {})) {}

Connection &Connection::operator=(Connection &&other) noexcept {
  if (this != &other) {
    // The current handle and its statements are released before the other's are taken over.
    close();
    db_ = std::exchange(other.db_, nullptr);
    prepared_ = std::move(other.prepared_);
    recent_ = std::exchange(other.recent_, {});
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  // The recent list is emptied first because its pointers refer into the map cleared next.
  recent_ = {};
  prepared_.clear(); // finalized before the handle closes
  if (db_)
    sqlite3_close_v2(db_); // an open transaction is rolled back by SQLite here
  db_ = nullptr;
}

std::int64_t Connection::execute(std::string_view sql, const Params &params) {
  auto stmt = use(sql, params, Error::execution);
  int rc;
  // Any rows the statement answers are stepped through and discarded so the statement runs to
  // completion.
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE)
    throw Error::execution(message(db_));
  // sqlite3_changes64 reports the rows changed by the most recent insert, update or delete on this
  // handle.
  return sqlite3_changes64(db_);
}

std::vector<Row> Connection::query(std::string_view sql, const Params &params) {
  std::vector<Row> rows;
  // query_each reuses one Row for the next step, so each row is copied here.
  query_each(sql, params, [&](const Row &row) { rows.push_back(row); });
  return rows;
}

void Connection::query_each(std::string_view sql, const Params &params,
                            const std::function<void(const Row &)> &each) {
  auto stmt = use(sql, params, Error::query);
  const int n = sqlite3_column_count(stmt.get());
  // One Row serves the whole result and its slots are overwritten at each step, which lets
  // read_column reuse the previous row's text buffers.
  Row row(stmt.names(), std::vector<Value>(static_cast<std::size_t>(n)));
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    for (int i = 0; i < n; ++i)
      read_column(stmt.get(), i, row.slot(static_cast<std::size_t>(i)));
    each(row);
  }
  if (rc != SQLITE_DONE)
    throw Error::query(message(db_));
}

void Connection::query_views(std::string_view sql, const Params &params,
                             const std::function<void(const RowView &)> &each) {
  auto stmt = use(sql, params, Error::query);
  // The view is tied to the statement and names once, and each step changes what it reads without
  // building anything.
  const RowView row(stmt.get(), stmt.names());
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
    each(row);
  if (rc != SQLITE_DONE)
    throw Error::query(message(db_));
}

bool Connection::query_exists(std::string_view sql, const Params &params) {
  auto stmt = use(sql, params, Error::query);
  // A single step is enough: SQLITE_ROW means at least one row and SQLITE_DONE means none, and the
  // rest of the result is never read.
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw Error::query(message(db_));
  return rc == SQLITE_ROW;
}

std::optional<Row> Connection::query_one(std::string_view sql, const Params &params) {
  // All rows are read before the first is taken, so callers such as select_one add LIMIT 1.
  auto rows = query(sql, params);
  if (rows.empty())
    return std::nullopt;
  return std::move(rows.front());
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// SQLite leaves autocommit mode while an explicit transaction is open, so zero means one is
// active.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// If BEGIN throws, the constructor does not finish and no destructor will try to roll back.
Transaction::Transaction(Connection &conn) : conn_(&conn) { conn.execute("BEGIN IMMEDIATE"); }

// The source is marked ended so that only the moved-to object can commit or roll back.
Transaction::Transaction(Transaction &&other) noexcept
    : conn_(other.conn_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() { rollback(); }

void Transaction::commit() {
  if (!open_)
    throw Error::execution("the transaction has already ended");
  // open_ is cleared only after COMMIT succeeds. If COMMIT throws, the transaction stays open and
  // the destructor's rollback ends it.
  conn_->execute("COMMIT");
  open_ = false;
}

void Transaction::rollback() {
  if (!open_)
    return;
  // open_ is cleared before ROLLBACK and the rollback's result is ignored. A second call or the
  // destructor then does nothing more, and the destructor never throws.
  open_ = false;
  // A failed statement may already have ended the transaction.
  if (conn_->in_transaction())
    sqlite3_exec(conn_->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace db
