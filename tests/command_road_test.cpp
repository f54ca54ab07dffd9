// The command road as a page meets it: names, argument texts, replies,
// threads and the order of events and replies.
#include "support/fake_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using shell::json;
using testing_support::Harness;

namespace {

// sync_label stores here the id of the thread it ran on. The test compares that with its own
// thread; atomic so the write and read need no other synchronisation.
std::atomic<std::thread::id> last_sync_thread;

// Reads the required string "userId". RepliesAndTexts checks the road's answers when it is
// missing, null or of the wrong type.
shell::Task<json> echo_user(shell::Invoke inv) {
  auto user = inv.arg<std::string>("userId");
  co_return json(user);
}

// Reads four arguments in this order, and the first failing one names the error. In "arguments
// read in order", count is missing, so the wrong types of flag and ids are never reported.
shell::Task<json> typed(shell::Invoke inv) {
  json out;
  out["count"] = inv.arg<std::int32_t>("count");
  out["flag"] = inv.arg<bool>("flag");
  out["ids"] = inv.arg<std::vector<std::string>>("ids");
  // An optional argument takes absent and null alike as empty, which is written back as null.
  auto note = inv.arg<std::optional<std::string>>("note");
  out["note"] = note ? json(*note) : json(nullptr);
  co_return out;
}

// The thrown message becomes the reply's error text verbatim. The co_return after the throw is
// what makes this function a coroutine.
shell::Task<json> fail(shell::Invoke) {
  throw std::runtime_error("disk on fire");
  co_return json();
}

// Emits three events to the caller's window before returning. The tests check they all reach the
// page ahead of the reply.
shell::Task<json> with_events(shell::Invoke inv) {
  for (int i = 0; i < 3; ++i)
    inv.app->emit("test://progress", json(i), inv.window);
  co_return json("done");
}

shell::Plugin test_plugin() {
  shell::Plugin p;
  p.name = "user_session_store";
  p.commands["get_all"] =
      shell::async_command([](shell::Invoke) -> shell::Task<json> { co_return json::array(); });
  p.commands["get_user"] = shell::async_command(echo_user);
  p.commands["typed"] = shell::async_command(typed);
  p.commands["fail"] = shell::async_command(fail);
  p.commands["with_events"] = shell::async_command(with_events);
  // Answers whether its arguments came as text (the road large batches take).
  p.commands["args_as_text"] = shell::async_text_command(
      [](shell::Invoke inv) -> shell::Task<json> { co_return json(inv.message != nullptr); });
  // Answers its arguments unchanged. AMessageThatCannotBeReadIsAnsweredUnderItsId uses it to see
  // how deep nesting arrives.
  p.commands["echo"] = shell::async_command(
      [](shell::Invoke inv) -> shell::Task<json> { co_return std::move(inv.args); });
  // A text as a row written by another program may hold it: not UTF-8.
  p.commands["bad_bytes"] = shell::async_command([](shell::Invoke inv) -> shell::Task<json> {
    // The two bytes are not valid UTF-8. The test expects each to be written as U+FFFD in the
    // event.
    inv.app->emit("test://bad", json("\xff\xfe"), inv.window);
    // The literal is split in two because a hex escape would otherwise also take the following "A"
    // as a digit.
    co_return json{{"UserNick", "\xff"
                                "A"}};
  });
  // Runs inside the dispatch on the loop thread. Its events must still reach the page before its
  // reply.
  p.commands["sync_with_events"] = shell::sync_command([](shell::Invoke &inv) {
    for (int i = 0; i < 3; ++i)
      inv.app->emit("test://progress", json(i), inv.window);
    return json("done");
  });
  p.commands["sync_label"] = shell::sync_command([](shell::Invoke &inv) {
    last_sync_thread = std::this_thread::get_id();
    return json(inv.arg<std::string>("label"));
  });
  return p;
}

// A second known plugin, so that "plugin:clipboard" without a bar fails on the empty command name
// rather than on the plugin.
shell::Plugin clipboard_plugin() {
  shell::Plugin p;
  p.name = "clipboard";
  p.commands["read_text"] = shell::sync_command([](shell::Invoke &) { return json("x"); });
  return p;
}

// One row of RepliesAndTexts: a label, the full command name, the args sent, and the expected ok
// flag and value.
struct Case {
  const char *name;
  const char *cmd;
  json args;
  bool ok;
  json value;
};

} // namespace

TEST(CommandRoad, RepliesAndTexts) {
  Harness h({test_plugin(), clipboard_plugin()});
  // "no bar" and "empty command" both give "command  not found" with two spaces, because the name
  // is empty. A name without the "plugin:" prefix is looked up as a command name. Keys must match
  // exactly, so "user_id" does not count for "userId".
  const std::vector<Case> cases = {
      {"unknown plugin", "plugin:nosuch|x", json::object(), false, "plugin nosuch not found"},
      {"case differs", "plugin:user_session_store|Get_All", json::object(), false,
       "command Get_All not found"},
      {"no bar", "plugin:clipboard", json::object(), false, "command  not found"},
      {"empty command", "plugin:clipboard|", json::object(), false, "command  not found"},
      {"found", "plugin:user_session_store|get_all", json::object(), true, json::array()},
      {"missing key", "plugin:user_session_store|get_user", json::object(), false,
       "invalid args `userId` for command `get_user`: command get_user missing required key "
       "userId"},
      {"no arguments object", "plugin:user_session_store|get_user", json(nullptr), false,
       "invalid args `userId` for command `get_user`: command get_user missing required key "
       "userId"},
      {"snake case key counts as missing", "plugin:user_session_store|get_user",
       json{{"user_id", "7"}}, false,
       "invalid args `userId` for command `get_user`: command get_user missing required key "
       "userId"},
      {"wrong type", "plugin:user_session_store|get_user", json{{"userId", 5}}, false,
       "invalid args `userId` for command `get_user`: invalid type: integer `5`, expected a "
       "string"},
      {"null for a required text", "plugin:user_session_store|get_user", json{{"userId", nullptr}},
       false,
       "invalid args `userId` for command `get_user`: invalid type: null, expected a string"},
      {"extra members ignored", "plugin:user_session_store|get_user",
       json{{"userId", "42"}, {"other", {1, 2}}}, true, "42"},
      {"i32 out of range", "plugin:user_session_store|typed",
       json{{"count", 2147483648LL}, {"flag", true}, {"ids", json::array()}}, false,
       "invalid args `count` for command `typed`: invalid value: integer `2147483648`, expected "
       "i32"},
      {"float for i32", "plugin:user_session_store|typed",
       json{{"count", 5.0}, {"flag", true}, {"ids", json::array()}}, false,
       "invalid args `count` for command `typed`: invalid type: floating point `5.0`, expected "
       "i32"},
      {"number for bool", "plugin:user_session_store|typed",
       json{{"count", 1}, {"flag", 1}, {"ids", json::array()}}, false,
       "invalid args `flag` for command `typed`: invalid type: integer `1`, expected a boolean"},
      {"list element", "plugin:user_session_store|typed",
       json{{"count", 1}, {"flag", false}, {"ids", {"a", 2}}}, false,
       "invalid args `ids` for command `typed`: invalid type: integer `2`, expected a string"},
      {"arguments read in order", "plugin:user_session_store|typed",
       json{{"flag", "no"}, {"ids", 3}}, false,
       "invalid args `count` for command `typed`: command typed missing required key count"},
      {"optional absent and null", "plugin:user_session_store|typed",
       json{{"count", -3}, {"flag", false}, {"ids", {"a"}}, {"note", nullptr}}, true,
       json{{"count", -3}, {"flag", false}, {"ids", {"a"}}, {"note", nullptr}}},
      {"body failure", "plugin:user_session_store|fail", json::object(), false, "disk on fire"},
      {"not a plugin call", "nosuch", json::object(), false, "command nosuch not found"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = h.call(c.cmd, c.args);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.value, c.value);
  }
}

TEST(CommandRoad, RefusesOtherOriginsBeforeDispatch) {
  // The harness serves on port 15123. Each refused origin differs from the app's in port, host or
  // scheme, or is "null" or empty. The refusal text, not "plugin nosuch not found", shows the
  // origin check runs before any lookup.
  Harness h({test_plugin()}, 15123);
  for (const char *origin : {"http://localhost:15124", "http://127.0.0.1:15123",
                             "https://localhost:15123", "null", ""}) {
    SCOPED_TRACE(origin);
    auto r = h.call_from(origin, "plugin:nosuch|x", json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "origin " + std::string(origin) + " may not call host commands");
  }
  // The same harness, called from its own origin, dispatches normally.
  EXPECT_TRUE(h.call("plugin:user_session_store|get_all").ok);
}

TEST(CommandRoad, SyncCommandsRunOnTheLoopThreadInsideTheDispatch) {
  Harness h({test_plugin()});
  auto r = h.call("plugin:user_session_store|sync_label", json{{"label", "mian"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "mian");
  // h.call pumps the loop on the test's thread, so a sync command ran on that very thread.
  EXPECT_EQ(last_sync_thread.load(), std::this_thread::get_id());
}

TEST(CommandRoad, EventsOfACommandArriveBeforeItsReplyAndRepliesOnlyToTheCaller) {
  Harness h({test_plugin()});
  // A second window, used to show that events reach it but the reply does not.
  h.app->create_window(shell::WindowConfig{.label = "other", .url = "index.html"});
  auto r = h.call("plugin:user_session_store|with_events");
  ASSERT_TRUE(r.ok);
  const auto &main = h.backend().sent["main"];
  std::vector<std::string> kinds;
  for (const auto &m : main)
    kinds.push_back(m["kind"].get<std::string>() +
                    (m["kind"] == "event" ? std::to_string(m["payload"].get<int>()) : ""));
  EXPECT_EQ(kinds, (std::vector<std::string>{"event0", "event1", "event2", "reply"}));
  // Events raised with inv.window carry the calling window's label.
  EXPECT_EQ(main.front()["windowLabel"], "main");
  // The other window hears the events, but no reply.
  const auto &other = h.backend().sent["other"];
  // Exactly the three events, so the reply went to main alone.
  ASSERT_EQ(other.size(), 3u);
  for (const auto &m : other)
    EXPECT_EQ(m["kind"], "event");
}

namespace {
// What the page of `label` heard, in order: "event<payload>" or "reply".
std::vector<std::string> heard(Harness &h, const std::string &label = "main") {
  // Payloads are dumped as JSON, so a string payload keeps its quotes, for example event"x".
  std::vector<std::string> kinds;
  for (const auto &m : h.backend().sent[label])
    kinds.push_back(m["kind"].get<std::string>() +
                    (m["kind"] == "event" ? m["payload"].dump() : ""));
  return kinds;
}
} // namespace

TEST(CommandRoad, RepliesOfSyncCommandsNeverOvertakeEvents) {
  Harness h({test_plugin()});
  // Raised by the command itself.
  ASSERT_TRUE(h.call("plugin:user_session_store|sync_with_events").ok);
  EXPECT_EQ(heard(h), (std::vector<std::string>{"event0", "event1", "event2", "reply"}));
  // Raised elsewhere a moment before and still queued for the loop.
  h.backend().sent.clear();
  // The emit is made from another thread and queued for the loop; join guarantees it is queued
  // before the call. The sync command's reply must not overtake it.
  std::thread([&] { h.app->emit("test://elsewhere", json("x")); }).join();
  ASSERT_TRUE(h.call("plugin:user_session_store|sync_label", json{{"label", "a"}}).ok);
  EXPECT_EQ(heard(h), (std::vector<std::string>{R"(event"x")", "reply"}));
}

// 200 async calls in sequence, each answered with its own value.
TEST(CommandRoad, ManyAsyncCallsAllAnswer) {
  Harness h({test_plugin()});
  for (int i = 0; i < 200; ++i) {
    auto r = h.call("plugin:user_session_store|get_user", json{{"userId", std::to_string(i)}});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value, std::to_string(i));
  }
}

namespace {
shell::Task<json> slow_with_events(shell::Invoke inv) {
  // blocking runs the sleep off the loop. The events are emitted after the coroutine resumes, yet
  // they must still precede the reply.
  co_await shell::blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  for (int i = 0; i < 3; ++i)
    inv.app->emit("test://progress", json(i), inv.window);
  co_return json("done");
}
} // namespace

// Calls that follow one another find a worker awake; slower ones find it
// gone to sleep. Either way each call is answered once, behind its events,
// under its id.
TEST(CommandRoad, CallsInARowAreAnsweredOnceEachBehindTheirEventsFastOrSlow) {
  auto plugin = test_plugin();
  plugin.commands["slow_with_events"] = shell::async_command(slow_with_events);
  Harness h({plugin});
  struct Row {
    const char *cmd;
    json args;
    bool ok;
    json value;
    std::vector<std::string> heard;
  };
  const std::vector<std::string> events = {"event0", "event1", "event2", "reply"};
  // A mix of fast, slow, failing and badly argued calls. Every one must be answered once, and only
  // the first two raise events.
  const Row rows[] = {
      {"with_events", json::object(), true, "done", events},
      {"slow_with_events", json::object(), true, "done", events},
      {"get_user", {{"userId", "u1"}}, true, "u1", {"reply"}},
      {"fail", json::object(), false, "disk on fire", {"reply"}},
      {"get_user",
       json::object(),
       false,
       "invalid args `userId` for command `get_user`: command get_user missing required key userId",
       {"reply"}},
  };
  // 40 rounds over the rows. sent is cleared before each call, so heard shows only that call's
  // messages.
  for (int round = 0; round < 40; ++round)
    for (const auto &row : rows) {
      h.backend().sent.clear();
      auto r = h.call(std::string("plugin:user_session_store|") + row.cmd, row.args);
      // Anything sent a moment late would show here too.
      h.backend().pump_until([] { return false; }, std::chrono::milliseconds(1));
      ASSERT_EQ(r.ok, row.ok) << row.cmd;
      ASSERT_EQ(r.value, row.value) << row.cmd;
      ASSERT_EQ(heard(h), row.heard) << row.cmd << " in round " << round;
    }
}

// A second plugin registered under the same name replaces the first wholly: get_all is gone and
// only the new command answers.
TEST(CommandRoad, RegisteringANameAgainReplacesThePlugin) {
  shell::Plugin second;
  second.name = "user_session_store";
  second.commands["only_here"] = shell::sync_command([](shell::Invoke &) { return json(1); });
  Harness h({test_plugin(), second});
  EXPECT_EQ(h.call("plugin:user_session_store|get_all").value, "command get_all not found");
  EXPECT_EQ(h.call("plugin:user_session_store|only_here").value, 1);
}

namespace {
// `depth` arrays, one inside the other.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
} // namespace

TEST(CommandRoad, AMessageThatCannotBeReadIsAnsweredUnderItsId) {
  Harness h({test_plugin()});
  // A call of echo under `id`, with `args` as given.
  auto echo = [](int id, const std::string &args) {
    // Built as raw text so args can hold what a json value could not: a lone surrogate, stray
    // bytes or broken syntax.
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":"plugin:user_session_store|echo","args":)" +
           args + "}";
  };
  struct Hostile {
    const char *name;
    std::string args;
    std::string error; // a part of the error text
  };
  // Each error is matched by a fragment after the fixed prefix. 512 arrays inside the message's
  // object are refused while 511 pass, so that enclosing object counts toward the 512 levels.
  const std::vector<Hostile> cases = {
      {"lone surrogate", R"({"value":"a\ud800b"})", "surrogate"},
      {"bytes that are not UTF-8", "{\"value\":\"a\xff\"}", "ill-formed UTF-8"},
      {"broken", R"({"value":)", "syntax error"},
      {"nested far too deep", nested(70'000), "nested deeper than 512 levels"},
      {"one level too deep", nested(512), "nested deeper than 512 levels"},
  };
  int id = 100;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    // h.post sends raw text and waits for the reply under id. The id is still found and used even
    // though the message as a whole cannot be read.
    const auto r = h.post(echo(id, c.args), id);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.value.is_string());
    const auto text = r.value.get<std::string>();
    EXPECT_EQ(text.rfind("invalid call: the message cannot be read: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
  }
  // At the limit the arguments arrive whole.
  const auto r = h.post(echo(1, nested(511)), 1);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value.dump(), nested(511));
}

TEST(CommandRoad, TextCommandsTakeTheirArgumentsAsTextUnderTheIdsPagesSend) {
  Harness h({test_plugin()});
  const std::string call = R"(,"cmd":"plugin:user_session_store|args_as_text","args":{"a":[1]}})";
  // The pages' own ids are texts; a number is read as well.
  for (const json &id : {json("k3v9.17"), json("a\"b"), json(42)}) {
    // A text id containing a dot, one containing an escaped quote, and an integer all reach the
    // command with its arguments as text.
    SCOPED_TRACE(id.dump());
    const auto r = h.post(R"({"id":)" + id.dump() + call, id);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, json(true));
  }
  // Any other id takes the general road, and is answered under it.
  const auto r = h.post(R"({"id":7.5)" + call, json(7.5));
  // A fractional id takes the general road instead, so args_as_text answers false while the call
  // still succeeds.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, json(false));
}

TEST(CommandRoad, RepliesAndEventsWithBytesThatAreNotUtf8AreWrittenWithReplacements) {
  Harness h({test_plugin()});
  const auto r = h.call("plugin:user_session_store|bad_bytes");
  EXPECT_TRUE(r.ok);
  // The single bad byte in the reply becomes one U+FFFD, and the "A" after it survives.
  EXPECT_EQ(r.value, (json{{"UserNick", "\uFFFDA"}}));
  const auto &sent = h.backend().sent["main"];
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front()["payload"], "\uFFFD\uFFFD");
}

TEST(CommandRoad, RepliesTooLargeForThePageBecomeErrorsAndSuchEventsAreDropped) {
  // A reply of `size` bytes in all: {"kind":"reply","ok":true,"id":N,"value":"aaa..."}.
  shell::Plugin big;
  big.name = "big";
  big.commands["text"] = shell::async_command([](shell::Invoke inv) -> shell::Task<json> {
    co_return json(std::string(inv.arg<std::size_t>("length"), 'a'));
  });
  big.commands["event"] = shell::async_command([](shell::Invoke inv) -> shell::Task<json> {
    inv.app->emit("test://big", json(std::string(inv.arg<std::size_t>("length"), 'a')));
    inv.app->emit("test://small", json("after"));
    co_return json("sent");
  });
  // The largest message text the page may receive. The expected error below spells it out as
  // 67108864.
  constexpr auto limit = shell::App::kLargestPageMessage;
  // What the message holds besides the text: its frame, an id of one digit
  // and the text's quotes.
  const std::size_t frame = std::string(R"({"kind":"reply","ok":true,"id":1,"value":""})").size();
  struct Sized {
    std::size_t length;
    bool ok;
  };
  // limit - frame makes the whole reply exactly limit bytes, which is sent. One more letter is
  // refused, and the error reports the total, length + frame.
  for (const auto &[length, ok] : {Sized{limit - frame, true}, Sized{limit - frame + 1, false}}) {
    Harness fresh({big}); // ids start at 1 in each
    const auto r = fresh.call("plugin:big|text", {{"length", length}});
    EXPECT_EQ(r.ok, ok) << length;
    if (ok)
      EXPECT_EQ(r.value.get<std::string>().size(), length);
    else
      EXPECT_EQ(r.value, "the reply is too large for the page: " + std::to_string(length + frame) +
                             " bytes (at most 67108864)");
  }
  Harness h({big});
  // An event whose text alone reaches the limit is dropped without failing the command. The small
  // event emitted after it is still delivered.
  const auto r = h.call("plugin:big|event", {{"length", limit}});
  EXPECT_EQ(r.value, "sent");
  std::vector<std::string> events;
  for (const auto &m : h.backend().sent["main"])
    if (m["kind"] == "event")
      events.push_back(m["event"]);
  EXPECT_EQ(events, std::vector<std::string>{"test://small"});
}

namespace {
// Answers a text of `length` letters, written as JSON text by the command,
// and raises two events first.
shell::Plugin long_texts() {
  shell::Plugin p;
  p.name = "long";
  // The command hands back text it already wrote as JSON, so the road does not serialise it again.
  // emit_to targets the calling window.
  p.commands["text"] =
      shell::async_written_command([](shell::Invoke inv) -> shell::Task<shell::JsonText> {
        const auto length = inv.arg<std::size_t>("length");
        inv.app->emit_to(inv.window, "test://first", json(1));
        inv.app->emit_to(inv.window, "test://second", json(2));
        co_return shell::JsonText{'"' + std::string(length, 'a') + '"'};
      });
  return p;
}
// Calls the long text from a backend that keeps large replies, as the real
// one does; what the page of "main" was sent once the reply is among it.
std::vector<json> call_long_text(Harness &h, std::size_t length) {
  h.backend().keeps = true;
  // "d.1" is a text id, of the kind pages send.
  h.app->handle_page_message("main", h.app->app_origin(),
                             R"({"id":"d.1","cmd":"plugin:long|text","args":{"length":)" +
                                 std::to_string(length) + "}}");
  // Three messages are expected: the two events and the reply.
  auto &sent = h.backend().sent["main"];
  // A value of 256 MiB is built, copied and kept: on a loaded machine that
  // takes longer than the usual wait, which is no speed check here.
  h.backend().pump_until([&] { return sent.size() == 3; }, std::chrono::seconds(120));
  return sent;
}
} // namespace

TEST(CommandRoad, LargeRepliesWaitForThePageToFetchThemOnceBehindTheirEvents) {
  constexpr auto limit = shell::App::kLargestChannelReply;
  struct Case {
    std::size_t length; // the value's text is two quotes longer
    bool kept;
  };
  // The value's text is length + 2 bytes. At limit - 2 it is exactly limit bytes and goes inline;
  // at limit - 1 it is one byte over and is kept for fetching.
  for (const auto &[length, kept] : {Case{limit - 2, false}, Case{limit - 1, true}}) {
    Harness h({long_texts()});
    const auto sent = call_long_text(h, length);
    ASSERT_EQ(sent.size(), 3u) << length;
    EXPECT_EQ(sent[0]["event"], "test://first");
    EXPECT_EQ(sent[1]["event"], "test://second");
    const json &reply = sent[2];
    EXPECT_EQ(reply["kind"], "reply");
    EXPECT_EQ(reply["id"], "d.1");
    EXPECT_EQ(reply["ok"], true);
    if (!kept) {
      EXPECT_EQ(reply["value"].get<std::string>().size(), length);
      EXPECT_FALSE(reply.contains("valueAt"));
      EXPECT_EQ(h.backend().kept.size(), 0u);
      continue;
    }
    EXPECT_FALSE(reply.contains("value")) << length;
    const auto at = reply["valueAt"].get<std::string>();
    ASSERT_EQ(at.rfind("fake://", 0), 0u) << at;
    const auto token = at.substr(7);
    const auto value = h.backend().kept.take(token);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, '"' + std::string(length, 'a') + '"');
    // take removes the value, so a kept reply can be fetched only once.
    EXPECT_FALSE(h.backend().kept.take(token));
  }
}

TEST(CommandRoad, RepliesTooLargeToFetchBecomeErrorsAndNothingIsKept) {
  constexpr auto limit = shell::App::kLargestFetchedReply;
  struct Case {
    std::size_t length;
    bool kept;
  };
  // The text is length + 2 bytes. At limit - 2 it is exactly the fetch limit and is kept; one byte
  // more becomes an error.
  for (const auto &[length, kept] : {Case{limit - 2, true}, Case{limit - 1, false}}) {
    Harness h({long_texts()});
    const auto sent = call_long_text(h, length);
    ASSERT_EQ(sent.size(), 3u) << length;
    const json &reply = sent[2];
    EXPECT_EQ(reply["ok"], kept) << length;
    if (kept) {
      const auto value = h.backend().kept.take(reply["valueAt"].get<std::string>().substr(7));
      ASSERT_TRUE(value);
      EXPECT_EQ(value->size(), length + 2);
    } else {
      // The error reports the text's size and the limit, 268435456. The backend holds nothing for
      // the refused reply.
      EXPECT_EQ(reply["value"], "the reply is too large for the page: " +
                                    std::to_string(length + 2) + " bytes (at most 268435456)");
      EXPECT_EQ(h.backend().kept.size(), 0u);
    }
  }
}
