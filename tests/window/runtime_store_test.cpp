// The runtime value store through the command road.
#include "app_runtime_store.hpp"
#include "support/fake_backend.hpp"

#include <gtest/gtest.h>

#include <vector>

using shell::json;
using testing_support::Harness;

namespace {

// Builds the full command name for the store plugin.
std::string store(const std::string &command) { return "plugin:app_runtime_store|" + command; }

// One command with its arguments, whether it must succeed, and the exact reply value or error
// text.
struct Step {
  std::string command;
  json args;
  bool ok;
  json value;
};

// One process, one map: the steps run in order against the same store.
const std::vector<Step> kSteps = {
    {"get_all", json::object(), true, json::object()},
    {"get", {{"key", "never"}}, true, ""},
    {"is_exist", {{"key", "never"}}, true, false},
    {"set", {{"key", "empty"}, {"value", ""}}, true, nullptr},
    {"get", {{"key", "empty"}}, true, ""},
    {"is_exist", {{"key", "empty"}}, true, true},
    {"set", {{"key", "__currentClientId"}, {"value", "first"}}, true, nullptr},
    {"set", {{"key", "__currentClientId"}, {"value", "二号"}}, true, nullptr},
    {"get", {{"key", "__currentClientId"}}, true, "二号"},
    {"set", {{"key", "__currentclientid"}, {"value", "lower"}}, true, nullptr},
    {"get", {{"key", "__currentclientid"}}, true, "lower"},
    {"get", {{"key", "__currentClientId"}}, true, "二号"},
    {"get_all",
     json::object(),
     true,
     {{"empty", ""}, {"__currentClientId", "二号"}, {"__currentclientid", "lower"}}},
    {"remove", {{"key", "absent"}}, true, false},
    {"remove", {{"key", "__currentclientid"}}, true, true},
    {"remove", {{"key", "__currentclientid"}}, true, false},
    {"is_exist", {{"key", "__currentclientid"}}, true, false},
    // Argument errors leave the map as it was.
    {"set",
     {{"key", "empty"}, {"value", 5}},
     false,
     "invalid args `value` for command `set`: invalid type: integer `5`, expected a string"},
    {"get", {{"key", "empty"}}, true, ""},
    {"set", json::object(), false,
     "invalid args `key` for command `set`: command set missing required key key"},
    {"set",
     {{"key", "only-key"}},
     false,
     "invalid args `value` for command `set`: command set missing required key value"},
    {"is_exist", {{"key", "only-key"}}, true, false},
    {"get",
     {{"key", nullptr}},
     false,
     "invalid args `key` for command `get`: invalid type: null, expected a string"},
    {"remove",
     {{"key", true}},
     false,
     "invalid args `key` for command `remove`: invalid type: boolean `true`, expected a string"},
    {"is_exist",
     {{"key", json::array()}},
     false,
     "invalid args `key` for command `is_exist`: invalid type: sequence, expected a string"},
    {"Get", {{"key", "empty"}}, false, "command Get not found"},
    {"get_all", json::object(), true, {{"empty", ""}, {"__currentClientId", "二号"}}},
};

// get_all's order follows the hash table, so objects compare by members.
bool same(const json &a, const json &b) {
  // nlohmann::json keeps object members in a sorted map, so reparsing both dumps and comparing
  // them ignores member order.
  return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

// The steps run in order on one harness, so each depends on those before it: keys are
// case-sensitive (__currentClientId and __currentclientid are separate), an empty value still
// exists, get on an absent key gives "", remove reports whether anything was removed, and argument
// errors or an unknown command name such as Get leave the map as it was.
TEST(RuntimeStore, KeepsTextsByExactKey) {
  Harness h({app_runtime_store::init()});
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    const auto &s = kSteps[i];
    // The trace names the step's index, command and arguments in any failure.
    SCOPED_TRACE("step " + std::to_string(i) + ": " + s.command + " " + s.args.dump());
    const auto r = h.call(store(s.command), s.args);
    EXPECT_EQ(r.ok, s.ok);
    EXPECT_TRUE(same(r.value, s.value)) << r.value.dump();
  }
}

TEST(RuntimeStore, ValuesSetFromOneWindowAreReadFromAnother) {
  // The store is shared by all windows: a value set from login is read and removed from main.
  Harness h({app_runtime_store::init()});
  shell::WindowConfig login;
  login.label = "login";
  h.app->create_window(login);
  ASSERT_TRUE(h.call(store("set"), {{"key", "__currentLoginToken"}, {"value", "t-1"}}, "login").ok);
  EXPECT_EQ(h.call(store("get"), {{"key", "__currentLoginToken"}}, "main").value, json("t-1"));
  EXPECT_TRUE(h.call(store("remove"), {{"key", "__currentLoginToken"}}, "main").value);
}

TEST(RuntimeStore, ManyCallsAtOnceEachCountOnce) {
  Harness h({app_runtime_store::init()});
  constexpr int kCalls = 200;
  // replies is changed only by tasks posted to the loop, so the worker threads never write it
  // directly.
  int replies = 0;
  // All 200 dispatches are issued before any pumping, so they can run at once on the workers.
  for (int i = 0; i < kCalls; ++i)
    h.app->dispatch("main", store("set"),
                    {{"key", "k" + std::to_string(i)}, {"value", std::to_string(i)}},
                    [&](shell::CommandReply r) {
                      // Replies come on the workers; count them on the loop.
                      h.backend().post([&replies, ok = r.ok] { replies += ok ? 1 : 0; });
                    });
  // ASSERT stops the test if pump_until returns false before all 200 successful replies are
  // counted.
  ASSERT_TRUE(h.backend().pump_until([&] { return replies == kCalls; }));
  // Every write reached the map.
  const auto all = h.call(store("get_all")).value;
  for (int i = 0; i < kCalls; ++i)
    EXPECT_EQ(all.value("k" + std::to_string(i), std::string("missing")), std::to_string(i));
  // The keys are removed again so the test leaves the store empty.
  for (int i = 0; i < kCalls; ++i)
    h.call(store("remove"), {{"key", "k" + std::to_string(i)}});
}

} // namespace
