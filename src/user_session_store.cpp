#include "user_session_store.hpp"

#include "query.hpp"
#include "store.hpp"
#include "store_clock.hpp"
#include "store_commands.hpp"
#include "user_session.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace user_session_store {

using entities::column;
using shell::json;
using user_session::Model;
using user_session::SessionUpdate;

namespace {

constexpr std::int64_t kPageSize = 100;
// Ids bound in one statement of get_recorded_byids, well under SQLite's limit on parameters.
constexpr std::size_t kIdsPerRead = 500;
// Sessions nobody wrote for this long are dropped by clear_user.
constexpr std::chrono::seconds kClearAfter{604800};
constexpr const char *kNotFound = "未找到记录";

const std::string kTable(user_session::kTable);
const std::string kKey(user_session::kPrimaryKey);

using store::guarded;

shell::Task<db::Connection> open_connection() {
  return store::open_connection(store_commands::SESSION_DB_PATH());
}

db::Select select_where(db::Filter where) {
  return store::select_rows(kTable, entities::kColumns<Model>, std::move(where));
}

std::optional<Model> find_by_user_id(db::Connection &conn, const std::string &user_id) {
  auto row = db::select_one(conn, select_where({db::eq(column<&Model::user_id>, user_id)}));
  if (!row)
    return std::nullopt;
  return entities::read_row<Model>(*row);
}

Model find_by_id(db::Connection &conn, std::int64_t id, const char *missing) {
  auto row = db::select_one(conn, select_where({db::eq(kKey, id)}));
  if (!row)
    throw db::Error::not_found(missing);
  return entities::read_row<Model>(*row);
}

std::vector<Model> page(db::Connection &conn, db::Filter where, std::int64_t offset) {
  db::Select s = select_where(std::move(where));
  s.order_by = {{std::string(column<&Model::update_time>), true}};
  s.limit = kPageSize;
  s.offset = offset;
  return entities::read_rows<Model>(db::select(conn, s));
}

Model insert_and_read_back(db::Connection &conn, const SessionUpdate &u) {
  const std::int64_t id = db::insert(conn, kTable, u.changes());
  return find_by_id(conn, id, "Failed to find inserted item");
}

Model update_and_read_back(db::Connection &conn, const SessionUpdate &u, std::int32_t id) {
  db::update_by_key(conn, kTable, u.changes(), kKey);
  return find_by_id(conn, id, "Failed to find updated item");
}

// Inserts `data` as a new row or overwrites the stored row of its user id.
Model store_one(db::Connection &conn, const Model &data) {
  const auto found = find_by_user_id(conn, data.user_id);
  SessionUpdate u = SessionUpdate::all_set(data);
  u.set<&Model::update_time>(store_clock::millis());
  if (found) {
    u.hold<&Model::id>(found->id); // the key only
    return update_and_read_back(conn, u, found->id);
  }
  u.leave_out<&Model::id>(); // the database assigns it
  return insert_and_read_back(conn, u);
}

// The sessions a chunk at a time: one read of the chunk's stored rows, then
// a write and a read-back per session, all in one transaction. A stored
// session keeps what it holds and takes only a new stamp and the model's
// reply time. "Stored" means stored before the batch: a row this batch
// inserted is no stored row to a later chunk, as with one read of them all
// (a row it updated reads back with what it held but the stamp and the
// reply time, which the next update sets anew).
void store_batch(db::Connection &conn, const std::vector<Model> &models) {
  using entities::index_of;
  constexpr auto &kColumns = entities::kColumns<Model>;
  static_assert(index_of<&Model::id>() == 0);
  constexpr std::size_t kUserId = index_of<&Model::user_id>();
  constexpr std::size_t kUpdateTime = index_of<&Model::update_time>();
  constexpr std::size_t kIsStar = index_of<&Model::is_star>();
  constexpr std::size_t kReplyTime = index_of<&Model::csim_relpy_time>();
  // Every column but the key, which the database assigns.
  static const std::string insert = db::insert_text(kTable, std::span(kColumns).subspan<1>());
  // A stored row written back as read would change only its star, read as a
  // flag and written as 0 or 1; so the update writes that, the stamp and the
  // reply time.
  static const std::string update = db::update_text(
      kTable, std::array{kColumns[kIsStar], kColumns[kUpdateTime], kColumns[kReplyTime]}, kKey);
  static const store::KeyProbe probe(kTable, kKey);

  struct Stored {
    std::int32_t id = 0;
    bool is_star = false;
  };
  db::Transaction tx(conn); // immediate: no other writer between the reads and the writes
  std::unordered_set<std::int32_t> inserted;
  std::vector<db::Value> ids;
  // By user id, found by the models' ids without copying them.
  std::unordered_map<std::string, Stored, db::TextHash, std::equal_to<>> stored;
  store::each_chunk(models, store::kBatchChunk, [&](std::span<const Model> chunk) {
    ids.clear();
    for (const auto &m : chunk)
      ids.emplace_back(m.user_id);
    stored.clear();
    const db::Sql sql = db::build_select(select_where({db::in(column<&Model::user_id>, ids)}));
    // Each row as the record reads it, in place; one that the record would
    // not read fails as the record's reading does.
    conn.query_views(sql.text, sql.params, [&](const db::RowView &row) {
      std::optional<Model> read;
      if (!row.holds(entities::kColumnKinds<Model>))
        read = entities::read_row<Model>(row.row());
      const auto id = read ? read->id : static_cast<std::int32_t>(row.integer(0));
      if (inserted.count(id))
        return;
      const std::string_view user_id = read ? std::string_view(read->user_id) : row.text(kUserId);
      const bool is_star = read ? read->is_star : row.integer(kIsStar) != 0;
      // The first row of an id, as a scan finds it.
      stored.try_emplace(std::string(user_id), Stored{id, is_star});
    });

    for (const auto &m : chunk) {
      if (const auto found = stored.find(std::string_view(m.user_id)); found != stored.end()) {
        const Stored &row = found->second;
        const db::Params values = {std::int64_t{row.is_star}, store_clock::millis(),
                                   std::int64_t{m.csim_relpy_time}, std::int64_t{row.id}};
        if (conn.execute(update, values) == 0)
          throw db::Error::not_updated();
        if (!probe(conn, row.id))
          throw db::Error::not_found("Failed to find updated item");
      } else {
        db::Params values = entities::values(m);
        values[kUpdateTime] = store_clock::millis();
        values.erase(values.begin());
        conn.execute(insert, values);
        const std::int64_t rowid = conn.last_insert_rowid();
        if (!probe(conn, rowid))
          throw db::Error::not_found("Failed to find inserted item");
        inserted.insert(static_cast<std::int32_t>(rowid));
      }
    }
  });
  tx.commit();
}

shell::Task<json> get_all(shell::Invoke) {
  auto conn = co_await open_connection();
  auto models = co_await shell::blocking([&] {
    return guarded([&] { return entities::read_rows<Model>(db::select(conn, select_where({}))); });
  });
  co_return user_session::to_json(models);
}

// A page whose offset does not fit in 64 bits lies beyond any table: the
// largest offset gives it, empty, where the product would wrap to real rows.
std::int64_t page_offset(std::uint64_t index) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (index > static_cast<std::uint64_t>(kMax / kPageSize))
    return kMax;
  return static_cast<std::int64_t>(index) * kPageSize;
}

shell::Task<json> get_page_all(shell::Invoke inv) {
  const std::int64_t offset = page_offset(inv.arg<std::uint64_t>("index"));
  auto conn = co_await open_connection();
  auto models =
      co_await shell::blocking([&] { return guarded([&] { return page(conn, {}, offset); }); });
  co_return user_session::to_json(models);
}

shell::Task<json> get_user_bystar(shell::Invoke inv) {
  const std::int64_t offset = page_offset(inv.arg<std::uint64_t>("index"));
  auto conn = co_await open_connection();
  auto models = co_await shell::blocking([&] {
    return guarded([&] { return page(conn, {db::eq(column<&Model::is_star>, true)}, offset); });
  });
  co_return user_session::to_json(models);
}

shell::Task<json> get_user(shell::Invoke inv) {
  const auto user_id = inv.arg<std::string>("userId");
  auto conn = co_await open_connection();
  auto found = co_await shell::blocking(
      [&] { return guarded([&] { return find_by_user_id(conn, user_id); }); });
  co_return user_session::to_json(found.value_or(Model::default_()));
}

shell::Task<json> get_user_byid(shell::Invoke inv) {
  const auto user_id = inv.arg<std::string>("userId");
  auto conn = co_await open_connection();
  auto found = co_await shell::blocking([&] {
    return guarded([&] {
      auto m = find_by_user_id(conn, user_id);
      if (!m)
        throw db::Error::not_found(kNotFound);
      return *m;
    });
  });
  co_return user_session::to_json(found);
}

// What the agent recorded of each stored customer among `user_ids` (star,
// star time, reply time), which a pulled customer's new row must keep; ids
// without a row are left out. Only these columns are read and answered: a
// pull names thousands of customers.
json recorded_by_user_ids(db::Connection &conn, const std::vector<std::string> &user_ids) {
  using user_session::Recorded;
  json out = json::array();
  for (std::size_t at = 0; at < user_ids.size(); at += kIdsPerRead) {
    const auto first = user_ids.begin() + static_cast<std::ptrdiff_t>(at);
    const auto last =
        first + static_cast<std::ptrdiff_t>(std::min(kIdsPerRead, user_ids.size() - at));
    const db::Sql sql = db::build_select(
        store::select_rows(kTable, entities::kColumns<Recorded>,
                           {db::in(column<&Model::user_id>, std::vector<db::Value>(first, last))}));
    conn.query_each(sql.text, sql.params, [&](const db::Row &row) {
      out.push_back(user_session::to_json(entities::read_row<Recorded>(row)));
    });
  }
  return out;
}

shell::Task<json> get_recorded_byids(shell::Invoke inv) {
  const auto user_ids = inv.arg<std::vector<std::string>>("userIds");
  auto conn = co_await open_connection();
  co_return co_await shell::blocking(
      [&] { return guarded([&] { return recorded_by_user_ids(conn, user_ids); }); });
}

shell::Task<json> updata_session(shell::Invoke inv) {
  const auto data = inv.arg<Model>("data");
  auto conn = co_await open_connection();
  auto stored =
      co_await shell::blocking([&] { return guarded([&] { return store_one(conn, data); }); });
  co_return user_session::to_json(stored);
}

shell::Task<json> updata_batch(shell::Invoke inv) {
  const auto models = store_commands::list_arg<Model>(inv, "models", user_session::read_list);
  co_await store::run_with_connection(store_commands::SESSION_DB_PATH(), [&](db::Connection &conn) {
    guarded([&] { store_batch(conn, *models); });
  });
  co_return json(0);
}

shell::Task<json> update_msg(shell::Invoke inv) {
  const auto data = inv.arg<user_session::UpdateNewMsg>("data");
  auto conn = co_await open_connection();
  auto stored = co_await shell::blocking([&] {
    return guarded([&] {
      auto found = find_by_user_id(conn, data.user_id);
      if (!found)
        throw db::Error::not_found(kNotFound);
      auto u = SessionUpdate::as_read(*found);
      u.set<&Model::new_msg_type>(data.new_msg_type);
      u.set<&Model::new_msg_content>(data.new_msg_content);
      u.set<&Model::new_msg_time>(data.new_msg_time);
      u.set<&Model::session_order>(data.session_order);
      u.set<&Model::update_time>(store_clock::millis());
      return update_and_read_back(conn, u, found->id);
    });
  });
  co_return user_session::to_json(stored);
}

shell::Task<json> set_star(shell::Invoke inv) {
  const auto user_id = inv.arg<std::string>("userId");
  const auto is_star = inv.arg<bool>("isStar");
  auto conn = co_await open_connection();
  auto stored = co_await shell::blocking([&] {
    return guarded([&] {
      auto found = find_by_user_id(conn, user_id);
      if (!found)
        throw db::Error::not_found(kNotFound);
      auto u = SessionUpdate::as_read(*found);
      u.set<&Model::is_star>(is_star);
      u.set<&Model::star_time>(store_clock::millis()); // starring and unstarring alike
      u.set<&Model::update_time>(store_clock::millis());
      return update_and_read_back(conn, u, found->id);
    });
  });
  co_return user_session::to_json(stored);
}

shell::Task<json> update_csim_reply_time(shell::Invoke inv) {
  const auto user_id = inv.arg<std::string>("userId");
  const auto time = inv.arg<std::int32_t>("time");
  auto conn = co_await open_connection();
  const bool updated = co_await shell::blocking([&] {
    return guarded([&] {
      auto found = find_by_user_id(conn, user_id);
      if (!found)
        return false;
      auto u = SessionUpdate::as_read(*found);
      u.set<&Model::csim_relpy_time>(time);
      u.set<&Model::update_time>(store_clock::millis());
      db::update_by_key(conn, kTable, u.changes(), kKey);
      return true;
    });
  });
  co_return json(updated);
}

shell::Task<json> remove_user(shell::Invoke inv) {
  const auto user_ids = inv.arg<std::vector<std::string>>("userIds");
  auto conn = co_await open_connection();
  co_await shell::blocking([&] {
    guarded([&] {
      std::vector<db::Value> ids(user_ids.begin(), user_ids.end());
      db::delete_where(conn, kTable, {db::in(column<&Model::user_id>, std::move(ids))});
    });
  });
  co_return json(nullptr);
}

shell::Task<json> clear_user(shell::Invoke) {
  const std::int64_t cutoff = store::millis_since_epoch(store_clock::now() - kClearAfter);
  auto conn = co_await open_connection();
  co_await shell::blocking([&] {
    guarded([&] {
      const db::Condition older{
          std::string(column<&Model::update_time>), db::Condition::Op::Lt, {cutoff}};
      db::delete_where(conn, kTable, {older});
    });
  });
  co_return json(nullptr);
}

} // namespace

shell::Plugin init() {
  shell::Plugin p;
  p.name = "user_session_store";
  store_commands::add_path_commands(p, store_commands::SESSION_DB_PATH(), "db_path: ");
  p.commands["get_all"] = shell::async_command(get_all);
  p.commands["get_page_all"] = shell::async_command(get_page_all);
  p.commands["get_user_bystar"] = shell::async_command(get_user_bystar);
  p.commands["get_user"] = shell::async_command(get_user);
  p.commands["get_user_byid"] = shell::async_command(get_user_byid);
  p.commands["get_recorded_byids"] = shell::async_command(get_recorded_byids);
  p.commands["updata_session"] = shell::async_command(updata_session);
  p.commands["updata_batch"] = shell::async_text_command(updata_batch);
  p.commands["update_msg"] = shell::async_command(update_msg);
  p.commands["set_star"] = shell::async_command(set_star);
  p.commands["update_csim_reply_time"] = shell::async_command(update_csim_reply_time);
  p.commands["remove_user"] = shell::async_command(remove_user);
  p.commands["clear_user"] = shell::async_command(clear_user);
  return p;
}

} // namespace user_session_store
