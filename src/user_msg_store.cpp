#include "user_msg_store.hpp"

#include "query.hpp"
#include "store.hpp"
#include "store_clock.hpp"
#include "store_commands.hpp"
#include "user_msg.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace user_msg_store {

using entities::column;
using shell::json;
using user_msg::Model;

namespace {

const std::string kTable(user_msg::kTable);
const std::string kKey(user_msg::kPrimaryKey);

std::mutex receiver_mutex;
DiagnosticReceiver receiver;

void raise(Diagnostic d) {
  std::lock_guard lock(receiver_mutex);
  if (receiver)
    receiver(d);
}

using store::guarded;

shell::Task<db::Connection> open_connection() {
  return store::open_connection(store_commands::MSG_DB_PATH());
}

db::Select select_where(db::Filter where) {
  return store::select_rows(kTable, entities::kColumns<Model>, std::move(where));
}

constexpr std::size_t kAddTime = entities::index_of<&Model::add_time>();

// The message as sent, every column, but stamped with our clock; bound
// through `values`, which a batch keeps from row to row.
void insert_stamped(db::Connection &conn, const Model &m, db::Params &values) {
  static const std::string insert = db::insert_text(kTable, entities::kColumns<Model>);
  entities::values_into(m, values);
  values[kAddTime] = store_clock::millis();
  conn.execute(insert, values);
}

// A signed 64-bit decimal: an optional sign, then digits only; nothing else.
std::int64_t parse_user_id(const std::string &text) {
  auto fail = [&](const char *why) -> std::int64_t {
    throw std::invalid_argument("invalid userId \"" + text + "\": " + why);
  };
  if (text.empty())
    return fail("cannot parse integer from empty string");
  std::string_view digits(text);
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-')
    digits.remove_prefix(1);
  if (digits.empty())
    return fail("invalid digit found in string");
  // Accumulated towards the sign so that the smallest value fits.
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return fail("invalid digit found in string");
    const int d = c - '0';
    if (negative) {
      if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10)
        return fail("number too small to fit in target type");
      value = value * 10 - d;
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10)
        return fail("number too large to fit in target type");
      value = value * 10 + d;
    }
  }
  return value;
}

// The messages a chunk at a time: one lookup of the chunk's ids, then one
// write per message, all in one transaction; a stored message only has its
// `add_time` refreshed. "Stored" means stored before the batch: a row this
// batch inserted is no stored row to a later chunk, so a second message of
// that id meets the primary key as it would after one lookup of them all.
void store_batch(db::Connection &conn, const std::vector<Model> &models) {
  static const std::string refresh =
      db::update_text(kTable, std::array{column<&Model::add_time>}, kKey);
  static const store::KeyProbe probe(kTable, kKey);

  db::Transaction tx(conn);
  std::unordered_set<std::int64_t> inserted;
  std::unordered_set<std::int64_t> stored_ids;
  std::vector<db::Value> keys;
  db::Params values;
  store::each_chunk(models, store::kBatchChunk, [&](std::span<const Model> chunk) {
    keys.clear();
    for (const auto &m : chunk)
      keys.emplace_back(m.id);
    stored_ids.clear();
    for (const auto &m : entities::select_records<Model>(conn, select_where({db::in(kKey, keys)})))
      if (!inserted.count(m.id))
        stored_ids.insert(m.id);
    for (const auto &m : chunk) {
      if (!stored_ids.count(m.id)) {
        insert_stamped(conn, m, values);
        inserted.insert(m.id);
        continue;
      }
      if (conn.execute(refresh, {store_clock::millis(), m.id}) == 0)
        throw db::Error::not_updated();
      if (!probe(conn, m.id))
        throw db::Error::not_found("Failed to find updated item");
    }
  });
  tx.commit();
}

shell::Task<json> add(shell::Invoke inv) {
  const auto model = inv.arg<Model>("model");
  auto conn = co_await open_connection();
  co_await shell::blocking([&] {
    guarded([&] {
      db::Params values;
      insert_stamped(conn, model, values);
    });
  });
  co_return json(true);
}

shell::Task<json> get_by_user_id(shell::Invoke inv) {
  const auto user_id_text = inv.arg<std::string>("userId");
  const auto count = inv.arg<std::uint64_t>("count");
  const std::int64_t user_id = parse_user_id(user_id_text);
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    throw std::out_of_range("count " + std::to_string(count) +
                            " does not fit in a signed 64-bit integer");
  auto conn = co_await open_connection();
  auto models = co_await shell::blocking([&] {
    return guarded([&] {
      db::Select s = select_where({db::eq(column<&Model::user_id>, user_id)});
      s.order_by = {{std::string(column<&Model::create_time>), true}};
      s.limit = static_cast<std::int64_t>(count);
      return entities::read_rows<Model>(db::select(conn, s));
    });
  });
  co_return user_msg::to_json(models);
}

shell::Task<json> batch_add(shell::Invoke inv) {
  const auto models = store_commands::list_arg<Model>(inv, "models", user_msg::read_list);
  // The one failure answered as an error: the file does not open.
  const auto failure = co_await store::run_with_connection(
      store_commands::MSG_DB_PATH(), [&](db::Connection &conn) -> std::optional<std::string> {
        // A failed batch is answered `false`; its reason goes to the diagnostic record.
        try {
          store_batch(conn, *models);
          return std::nullopt;
        } catch (const std::exception &e) {
          return "batch_add error" + std::string(e.what());
        }
      });
  if (!failure)
    co_return json(true);
  raise({Diagnostic::Level::Warn, *failure});
  co_return json(false);
}

} // namespace

void set_diagnostic_receiver(DiagnosticReceiver r) {
  std::lock_guard lock(receiver_mutex);
  receiver = std::move(r);
}

shell::Plugin init() {
  shell::Plugin p;
  p.name = "user_msg_store";
  store_commands::add_path_commands(p, store_commands::MSG_DB_PATH(), "msg store db_path: ");
  p.commands["add"] = shell::async_command(add);
  p.commands["get_by_user_id"] = shell::async_command(get_by_user_id);
  p.commands["batch_add"] = shell::async_text_command(batch_add);
  return p;
}

} // namespace user_msg_store
