// Driving the two database stores through the command road: a harness with
// both plugins, a scratch folder, the stores' clock under the test's control
// and builders of the records the pages send.
#pragma once

#include "support/fake_backend.hpp"
#include "temp_db.hpp"
#include "user_msg_store.hpp"
#include "user_session_store.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace stores_test {

using shell::json;

// The stores' clock: fixed at `ms`, advancing by `tick` ms at every reading.
void set_clock(std::int64_t ms, std::int64_t tick = 0);
void use_system_clock();

// A session record with every key, `UserId` = user_id, `overrides` merged in.
json session(const std::string &user_id, const json &overrides = json::object());
// A message record with every key (`Qoute` null), `overrides` merged in.
json message(std::int64_t id, std::int64_t user_id, const json &overrides = json::object());

// Sends every call at once, without waiting, then collects every reply (in
// the order of `calls`).
struct Call {
  std::string cmd;
  json args;
};
std::vector<shell::CommandReply> call_all(testing_support::Harness &h,
                                          const std::vector<Call> &calls);

class StoreTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  shell::CommandReply call(const std::string &cmd, json args = json::object()) {
    return h.call(cmd, std::move(args));
  }
  // The reply's value as text, prefixed "error: " when the call failed.
  std::string text(const std::string &cmd, json args = json::object());
  // `sqlite3 <file> <sql>` without the trailing line feed.
  std::string sql(const std::string &query) const;
  std::string sql_on(const std::filesystem::path &file, const std::string &query) const;
  // init_connect of `plugin` on `file`, answering what it printed.
  std::string init(const std::string &plugin, const std::filesystem::path &file);

  db_test::TempDir dir;
  std::filesystem::path file;
  testing_support::Harness h{{user_session_store::init(), user_msg_store::init()}};
};

} // namespace stores_test
