/*
 * Keeps one process-wide map from text keys to text values behind an async lock, exposed as five
 * async commands. Each command takes the lock only for its single map operation and releases it
 * before building its JSON reply, so a slow reply never holds up the others. The map is created
 * empty on first use and lives until the process ends.
 */
#include "app_runtime_store.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

namespace app_runtime_store {

using shell::json;

namespace {

// A string hash keyed once per process at random, so the order of the
// entries follows no rule a page could come to rely on.
struct SeededHash {
  static std::uint64_t process_seed() {
    // This static is initialised once, thread-safely, on the first call. Two random_device draws
    // are combined into one 64-bit seed, so the seed differs from run to run.
    static const std::uint64_t seed = [] {
      std::random_device device;
      return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    return seed;
  }

  std::size_t operator()(std::string_view text) const {
    // FNV-1a from the seed, then a 64-bit finaliser to spread the bits.
    std::uint64_t h = seed ^ 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }

  // Every map instance copies the same process seed, so a copy of the map (as in get_all) hashes
  // keys exactly like the original.
  std::uint64_t seed = process_seed();
};

using Values = std::unordered_map<std::string, std::string, SeededHash>;

// RUNTIME_VALUES, created empty by the first command that uses it.
shell::AsyncLocked<Values> &runtime_values() {
  // As a function-local static, the map is built on the first call from any command, and its
  // construction is thread-safe.
  static shell::AsyncLocked<Values> RUNTIME_VALUES;
  return RUNTIME_VALUES;
}

shell::Task<json> set(shell::Invoke inv) {
  auto key = inv.arg<std::string>("key");
  auto value = inv.arg<std::string>("value");
  {
    // The guard ends with this block, so the lock is already released when co_return runs.
    auto values = co_await runtime_values().lock();
    // An existing key has its value overwritten. A new key is added.
    values->insert_or_assign(std::move(key), std::move(value));
  }
  co_return json(nullptr);
}

shell::Task<json> get(shell::Invoke inv) {
  const auto key = inv.arg<std::string>("key");
  std::string value;
  {
    auto values = co_await runtime_values().lock();
    // An absent key replies "", exactly like a key stored with an empty value. is_exist tells the
    // two apart.
    if (auto it = values->find(key); it != values->end())
      value = it->second;
  }
  co_return json(value);
}

shell::Task<json> remove(shell::Invoke inv) {
  const auto key = inv.arg<std::string>("key");
  bool was_present = false;
  {
    auto values = co_await runtime_values().lock();
    // Keys are unique, so erase returns 0 or 1.
    was_present = values->erase(key) > 0;
  }
  co_return json(was_present);
}

shell::Task<json> is_exist(shell::Invoke inv) {
  const auto key = inv.arg<std::string>("key");
  bool present = false;
  {
    auto values = co_await runtime_values().lock();
    present = values->count(key) > 0;
  }
  co_return json(present);
}

json as_object(const Values &values) {
  json out = json::object();
  for (const auto &[key, value] : values)
    out[key] = value;
  return out;
}

shell::Task<json> get_all(shell::Invoke) {
  Values copy;
  {
    auto values = co_await runtime_values().lock();
    // The whole map is copied while locked, so the JSON is built after the lock is released.
    copy = *values;
  }
  co_return as_object(copy);
}

} // namespace

// Every command is registered as async. The command names are the strings the pages invoke.
shell::Plugin init() {
  shell::Plugin p;
  p.name = "app_runtime_store";
  p.commands["set"] = shell::async_command(set);
  p.commands["get"] = shell::async_command(get);
  p.commands["remove"] = shell::async_command(remove);
  p.commands["get_all"] = shell::async_command(get_all);
  p.commands["is_exist"] = shell::async_command(is_exist);
  return p;
}

} // namespace app_runtime_store
