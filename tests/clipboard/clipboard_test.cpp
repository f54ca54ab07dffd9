// The clipboard commands and the monitor through the command road, over the
// in-memory clipboard. The real system clipboard is exercised end to end
// (tests/e2e/clipboard.test.mjs).
#include "clipboard/src/lib.hpp"
#include "core/base64.hpp"
#include "support/fake_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

using shell::json;
using testing_support::Harness;

namespace {

// The exact text every read answers when the wanted format is absent or the clipboard was cleared.
// It is compared character for character, so any change to the plugin's wording must be repeated
// here.
constexpr const char *kNotAvailable = "The clipboard contents were not available in the requested "
                                      "format or the clipboard is empty.";
// The fixed answer of every lock-taking command once a clipboard access has thrown while holding
// the handle. AHolderThatCrashedPoisonsTheHandleForGood expects it on every later call, not just
// the next one.
constexpr const char *kPoisoned = "poisoned lock: another task failed inside";

// Builds the full name the road routes on: plugin, bar, command. For example, cmd("clear") gives
// "plugin:clipboard|clear".
std::string cmd(const std::string &name) { return "plugin:clipboard|" + name; }

// Monitor events seen by the window so far, as "status:true", "update", "error:<text>".
std::vector<std::string> monitor_events(Harness &h) {
  std::vector<std::string> out;
  // Rereads everything the fake recorded for "main" on each call. A second call therefore returns
  // the earlier events again, which is why callers compare whole sequences rather than new tails.
  for (const auto &m : h.backend().sent["main"]) {
    // Replies land in the same record and are skipped here.
    if (m["kind"] != "event")
      continue;
    const auto name = m["event"].get<std::string>();
    // Names are compared with the plugin's own constants. An event with any other name is dropped
    // from the list, but its window label is still checked below.
    if (name == clipboard::kStatusEvent)
      out.push_back(std::string("status:") + (m["payload"].get<bool>() ? "true" : "false"));
    else if (name == clipboard::kUpdateEvent)
      out.push_back("update:" + m["payload"].get<std::string>());
    else if (name == clipboard::kErrorEvent)
      out.push_back("error:" + m["payload"].get<std::string>());
    // Each event the monitor raises must carry a null window label. This is unlike command events,
    // which carry the caller's label.
    EXPECT_TRUE(m["windowLabel"].is_null()) << name;
  }
  return out;
}

using Events = std::vector<std::string>;

// Pumps until at least as many events as wanted have arrived, up to five seconds. It then pumps
// another 100 ms with a predicate that is never true. The final whole-list comparison therefore
// fails on a missing event, a surplus one, or a wrong order.
void wait_for(Harness &h, const Events &want) {
  h.backend().pump_until([&] { return monitor_events(h).size() >= want.size(); },
                         std::chrono::seconds(5));
  // Anything extra would have arrived by now.
  h.backend().pump_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(monitor_events(h), want);
}

// Round-trips non-ASCII text, then checks that a clear makes every read fail. read_files answers
// with its own text rather than kNotAvailable.
TEST(ClipboardCommands, TextRoundTripAndEmptyClipboard) {
  Harness h({clipboard::init()});
  EXPECT_TRUE(h.call(cmd("write_text"), {{"text", "你好"}}).value.is_null());
  EXPECT_EQ(h.call(cmd("read_text")).value, "你好");
  // Text on the clipboard does not satisfy an image read; this fails even before the clear.
  auto r = h.call(cmd("read_image"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, kNotAvailable);

  EXPECT_TRUE(h.call(cmd("clear")).ok);
  const std::pair<const char *, const char *> after_clear[] = {
      {"read_text", kNotAvailable},
      {"read_image", kNotAvailable},
      {"read_image_binary", kNotAvailable},
      {"read_files", "No files in clipboard"},
  };
  for (const auto &[name, text] : after_clear) {
    r = h.call(cmd(name));
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, text) << name;
  }
  // With an empty args object, the error text names the key twice and the command twice, in the
  // road's fixed wording.
  r = h.call(cmd("write_text"), json::object());
  EXPECT_EQ(r.value, "invalid args `text` for command `write_text`: command write_text missing "
                     "required key text");
  // Command names are matched case-sensitively; one changed letter is an unknown command.
  EXPECT_EQ(h.call(cmd("Read_text")).value, "command Read_text not found");
}

TEST(ClipboardCommands, BackEndFailuresAnswerTheirOwnTexts) {
  Harness h({clipboard::init()});
  // busy_for counts how many accesses the fake refuses as held by another party. With 1, only the
  // first write sees the busy text.
  h.backend().fake_clipboard.busy_for = 1;
  const auto r = h.call(cmd("write_text"), {{"text", "x"}});
  EXPECT_EQ(r.value, "The native clipboard is not accessible due to being held by an other party.");
  EXPECT_TRUE(h.call(cmd("write_text"), {{"text", "x"}}).ok); // a failure poisons nothing
}

TEST(ClipboardCommands, ReadFilesTurnsTheUriListIntoPaths) {
  Harness h({clipboard::init()});
  auto &fake = h.backend().fake_clipboard;
  // Covers a percent-encoded space, a localhost host with percent-encoded UTF-8, and an upper-case
  // scheme. All three come back as plain decoded paths.
  fake.uris = std::vector<std::string>{"file:///tmp/a%20b.txt",
                                       "file://localhost/home/u/%E5%9B%BE.png", "FILE:///x"};
  auto r = h.call(cmd("read_files"));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, json({"/tmp/a b.txt", "/home/u/图.png", "/x"}));

  // An empty URI list succeeds with an empty array. This is unlike a cleared clipboard, which
  // answers "No files in clipboard".
  fake.uris = std::vector<std::string>{};
  EXPECT_EQ(h.call(cmd("read_files")).value, json::array());

  // One non-file URI fails the whole list, even beside a valid one, and no partial list is
  // answered.
  fake.uris = std::vector<std::string>{"file:///ok", "https://example.com/a.png"};
  EXPECT_EQ(h.call(cmd("read_files")).value, "No files in clipboard");
  // A host other than localhost is refused the same way as a non-file scheme.
  fake.uris = std::vector<std::string>{"file://otherhost/a"};
  EXPECT_EQ(h.call(cmd("read_files")).value, "No files in clipboard");
}

TEST(ClipboardCommands, ReadFilesTriesTenTimesWhileTheClipboardIsHeld) {
  // busy is how many accesses the fake refuses; ok is the expected outcome; reads is how many
  // URI-list reads the fake should have counted.
  struct Case {
    int busy;
    bool ok;
    int reads;
  };
  // With 9 refusals the tenth read succeeds. With 10, all ten reads are spent and it fails. An
  // unheld clipboard is read once, so the plugin stops at its first successful read and never
  // tries an eleventh time.
  for (const auto &c : {Case{9, true, 10}, Case{10, false, 10}, Case{0, true, 1}}) {
    Harness h({clipboard::init()});
    auto &fake = h.backend().fake_clipboard;
    fake.uris = std::vector<std::string>{"file:///a"};
    fake.busy_for = c.busy;
    const auto r = h.call(cmd("read_files"));
    EXPECT_EQ(r.ok, c.ok) << c.busy;
    // Running out of tries answers the same text as an empty clipboard, not the busy message.
    EXPECT_EQ(r.value, c.ok ? json({"/a"}) : json("No files in clipboard"));
    EXPECT_EQ(fake.uri_list_reads, c.reads);
  }
}

TEST(ClipboardCommands, AHolderThatCrashedPoisonsTheHandleForGood) {
  Harness h({clipboard::init()});
  auto &fake = h.backend().fake_clipboard;
  // crash_next makes the next clipboard access fail inside the locked section. That failed
  // read_text is what poisons the handle.
  fake.crash_next = true;
  EXPECT_FALSE(h.call(cmd("read_text")).ok);
  fake.uris = std::vector<std::string>{"file:///a"};
  // The commands expected to answer kPoisoned afterwards, whatever their arguments. The args are
  // valid so that an argument error cannot mask the poisoned-lock text.
  const std::pair<const char *, json> locked[] = {
      {"read_text", json::object()},
      {"write_text", {{"text", "x"}}},
      {"clear", json::object()},
      {"read_image", json::object()},
      {"read_image_binary", json::object()},
      {"write_image", {{"base64Image", "iVBORw0KGgo"}}},
  };
  for (const auto &[name, args] : locked) {
    if (std::string(name) == "write_image")
      continue; // decoded before the lock; without a codec it fails earlier
    const auto r = h.call(cmd(name), args);
    EXPECT_EQ(r.value, kPoisoned) << name;
  }
  // read_files and is_monitor_running still answer normally after the poisoning.
  EXPECT_EQ(h.call(cmd("read_files")).value, json({"/a"}));
  EXPECT_EQ(h.call(cmd("is_monitor_running")).value, false);
}

TEST(ClipboardCommands, WriteImageRejectsBadBase64WithoutTouchingTheClipboard) {
  Harness h({clipboard::init()});
  // Written first so the last check can show that none of the rejected images replaced it.
  ASSERT_TRUE(h.call(cmd("write_text"), {{"text", "keep"}}).ok);
  // Each input is paired with the exact decoder error. nullptr marks input that decodes, so its
  // failure must come from the image codec instead. Padded input is refused, and a data-URL prefix
  // is not stripped but read as base64.
  const std::pair<const char *, const char *> cases[] = {
      {"QUI=", "Invalid padding"},
      {"QQ==", "Invalid padding"},
      {"QUJD", nullptr},
      {"Q", "Encoded text cannot have a 6-bit remainder."},
      {"QUJDR", "Encoded text cannot have a 6-bit remainder."},
      {"QR", "Invalid last symbol 82, offset 1."},
      {"QUK", "Invalid last symbol 75, offset 2."},
      {"ab!c", "Invalid byte 33, offset 2."},
      {"ab c", "Invalid byte 32, offset 2."},
      {"data:image/png;base64,AAAA", "Invalid byte 58, offset 4."},
      {"=", "Invalid byte 61, offset 0."},
      {"QUJD=", "Invalid byte 61, offset 4."},
  };
  for (const auto &[text, error] : cases) {
    const auto r = h.call(cmd("write_image"), {{"base64Image", text}});
    EXPECT_FALSE(r.ok);
    if (error)
      EXPECT_EQ(r.value, error) << text;
    else // valid base64; the bytes are no image for this clipboard's codec
      EXPECT_EQ(r.value, "the test clipboard has no image codec") << text;
  }
  // Every failed write_image left the earlier text in place.
  EXPECT_EQ(h.call(cmd("read_text")).value, "keep");
  // Checks the codec directly. Encoding pads "ABCDE" to a multiple of four with "=", while
  // decoding with padding forbidden takes the same text without it.
  EXPECT_EQ(core::base64_encode("ABCDE"), "QUJDREU=");
  EXPECT_EQ(core::base64_decode("QUJDREU", core::Base64Padding::forbidden).bytes, "ABCDE");
}

// Posts a call as the page of "main" would, without waiting for its reply.
void send(Harness &h, int id, const std::string &name, const json &args) {
  // Uses the app's own origin so the message passes the origin check. Unlike h.call it does not
  // pump for the reply, so several calls can be in flight at once.
  h.app->handle_page_message("main", shell::origin_of(h.app->app_url()),
                             json{{"id", id}, {"cmd", cmd(name)}, {"args", args}}.dump());
}

// Replies to the calls `send` made (ids from 100), in the order they came.
std::vector<json> replies(Harness &h) {
  std::vector<json> out;
  // Keeps only replies with numeric ids of 100 or more, so only calls made through send are
  // counted. Each is packed as [id, ok, value] so a whole sequence compares as one JSON array.
  for (const auto &m : h.backend().sent["main"])
    if (m["kind"] == "reply" && m["id"].is_number() && m["id"] >= 100)
      out.push_back(json::array({m["id"], m["ok"], m["value"]}));
  return out;
}

// A large picture is decoded off the event-loop thread: the loop answers
// other calls meanwhile, and the clipboard commands behind it wait their turn.
TEST(ClipboardCommands, WriteImageDecodesOffTheLoopAndKeepsTheOrder) {
  Harness h({clipboard::init()});
  // The gate holds the decoder mid-decode until the test opens it.
  std::promise<void> gate;
  const auto opened = gate.get_future().share();
  // The decoder replaces the codec and receives the already base64-decoded bytes: "QUJD" arrives
  // as "ABC". The ten-second wait bounds a hang if the test fails before opening the gate.
  h.backend().fake_clipboard.decoder = [opened](std::string_view bytes) {
    EXPECT_EQ(bytes, "ABC");
    opened.wait_for(std::chrono::seconds(10));
    return shell::RgbaImage{1, 1, {1, 2, 3, 4}};
  };
  ASSERT_TRUE(h.call(cmd("write_text"), {{"text", "before"}}).ok);
  send(h, 100, "write_image", {{"base64Image", "QUJD"}});
  // Queued behind the first write: a read and a write_image lacking its argument. Both stay
  // unanswered until the image is stored, even though the second fails on its arguments alone.
  send(h, 101, "read_text", json::object());
  send(h, 102, "write_image", json::object());
  // This call is answered while the decode is still blocked, so the loop itself is free.
  EXPECT_EQ(h.call(cmd("is_monitor_running")).value, false);
  // None of calls 100 to 102 has been answered yet; they wait in order behind the decode.
  EXPECT_EQ(replies(h), std::vector<json>{}) << "answered while the picture was being decoded";
  gate.set_value();
  // Opening the gate lets all three replies arrive, in the order the calls were sent.
  h.backend().pump_until([&] { return replies(h).size() == 3; });
  // read_text fails with kNotAvailable because the image replaced the "before" text.
  EXPECT_EQ(
      json(replies(h)).dump(),
      json::array({json::array({100, true, nullptr}), json::array({101, false, kNotAvailable}),
                   json::array({102, false,
                                "invalid args `base64Image` for command `write_image`: "
                                "command write_image missing required key base64Image"})})
          .dump());
  const auto &image = h.backend().fake_clipboard.image;
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// Handing a decoded picture over to the clipboard (converting its pixels
// for the system) happens off the loop too; the reply and the commands
// behind it still wait for it.
TEST(ClipboardCommands, WriteImageHandsThePictureOverOffTheLoop) {
  Harness h({clipboard::init()});
  auto &fake = h.backend().fake_clipboard;
  // Decoding finishes at once here, so only the hand-over stage is held back.
  fake.decoder = [](std::string_view) { return shell::RgbaImage{1, 1, {5, 6, 7, 8}}; };
  std::promise<void> gate;
  const auto opened = gate.get_future().share();
  // Atomic because it is set from inside the hand-over and read by the test's pump predicate.
  auto handing_over = std::make_shared<std::atomic<bool>>(false);
  // Runs just before the fake stores the image. It marks that the hand-over began, then blocks on
  // the gate until the test opens it.
  fake.before_image_write = [&h, opened, handing_over] {
    *handing_over = true;
    h.backend().post([] {}); // wakes the test's loop to look
    opened.wait_for(std::chrono::seconds(10));
  };
  ASSERT_TRUE(h.call(cmd("write_text"), {{"text", "before"}}).ok);
  send(h, 100, "write_image", {{"base64Image", "QUJD"}});
  send(h, 101, "read_text", json::object());
  // The loop keeps running while the picture is being handed over.
  ASSERT_TRUE(h.backend().pump_until([&] { return handing_over->load(); }));
  // Answered while the hand-over is blocked, so the loop is not waiting on it.
  EXPECT_EQ(h.call(cmd("is_monitor_running")).value, false);
  EXPECT_EQ(replies(h), std::vector<json>{}) << "the loop waited while the picture was handed over";
  gate.set_value();
  h.backend().pump_until([&] { return replies(h).size() == 2; });
  EXPECT_EQ(json(replies(h)).dump(), json::array({json::array({100, true, nullptr}),
                                                  json::array({101, false, kNotAvailable})})
                                         .dump());
  ASSERT_TRUE(fake.image);
  EXPECT_EQ(fake.image->pixels, (std::vector<std::uint8_t>{5, 6, 7, 8}));
}

// Two starts leave one watch running, but each start emits its own status event.
TEST(ClipboardMonitor, StartTwiceRunsOneThread) {
  Harness h({clipboard::init()});
  auto &fake = h.backend().fake_clipboard;
  EXPECT_EQ(h.call(cmd("is_monitor_running")).value, false);
  EXPECT_TRUE(h.call(cmd("start_monitor")).value.is_null());
  EXPECT_TRUE(h.call(cmd("start_monitor")).value.is_null());
  EXPECT_EQ(h.call(cmd("is_monitor_running")).value, true);
  // The second start found the flag already up and started no new watch.
  EXPECT_EQ(fake.live_watches(), 1);
  fake.change();
  // Each start emits status:true, yet a single change yields one update, because only one watch
  // exists.
  wait_for(h, {"status:true", "status:true", "update:clipboard update"});
  // The plugin's own writes count as changes too.
  ASSERT_TRUE(h.call(cmd("write_text"), {{"text", "x"}}).ok);
  // The list grows by exactly one update, so the single watch still reports once per change.
  wait_for(h, {"status:true", "status:true", "update:clipboard update", "update:clipboard update"});
}

TEST(ClipboardMonitor, AStopIsNoticedAtTheNextChange) {
  Harness h({clipboard::init()});
  auto &fake = h.backend().fake_clipboard;
  h.call(cmd("start_monitor"));
  // stop only lowers the flag; the watch thread keeps blocking until the clipboard next changes.
  h.call(cmd("stop_monitor"));
  EXPECT_EQ(h.call(cmd("is_monitor_running")).value, false);
  EXPECT_EQ(fake.live_watches(), 1); // still waiting
  fake.change();
  // Start emits true and stop emits false. When the watch wakes at the change and finds the flag
  // down, it emits another false instead of an update.
  wait_for(h, {"status:true", "status:false", "status:false"});
  // The thread ends after that event, so live_watches reaches zero a little later than the event
  // itself.
  h.backend().pump_until([&] { return fake.live_watches() == 0; });
  EXPECT_EQ(fake.live_watches(), 0);
  // With no watch left, a further change adds nothing.
  fake.change();
  wait_for(h, {"status:true", "status:false", "status:false"});
}

TEST(ClipboardMonitor, StartStopStartBeforeAChangeRunsTwoThreads) {
  Harness h({clipboard::init()});
  auto &fake = h.backend().fake_clipboard;
  h.call(cmd("start_monitor"));
  h.call(cmd("stop_monitor"));
  h.call(cmd("start_monitor"));
  // The first watch is still blocked when stop lowers the flag and the next start raises it again,
  // so a second watch starts beside it.
  EXPECT_EQ(fake.live_watches(), 2);
  fake.change();
  // Both watches see the flag up at the change, so each emits an update: two updates for one
  // change.
  const Events started = {"status:true", "status:false", "status:true", "update:clipboard update",
                          "update:clipboard update"};
  wait_for(h, started);
  h.call(cmd("stop_monitor"));
  fake.change();
  Events stopped = started;
  // One false from stop, then one from each of the two watches as they wake and end.
  for (const char *e : {"status:false", "status:false", "status:false"})
    stopped.push_back(e);
  wait_for(h, stopped);
  h.backend().pump_until([&] { return fake.live_watches() == 0; });
  EXPECT_EQ(fake.live_watches(), 0);
}

// Stopping a monitor that never ran still emits exactly one status:false.
TEST(ClipboardMonitor, StopWithoutStartRaisesOneStatus) {
  Harness h({clipboard::init()});
  EXPECT_TRUE(h.call(cmd("stop_monitor")).value.is_null());
  wait_for(h, {"status:false"});
}

TEST(ClipboardMonitor, AFailingNotificationIsReportedAndTheLoopGoesOn) {
  Harness h({clipboard::init()});
  auto &fake = h.backend().fake_clipboard;
  h.call(cmd("start_monitor"));
  testing::internal::CaptureStderr();
  // The next wait of the watch fails with EIO. The failure is printed to stderr with an "Error: "
  // prefix and emitted as an error event. The following change still gives an update, so the watch
  // keeps running after an error.
  fake.break_notifications(std::error_code(EIO, std::system_category()));
  fake.change();
  wait_for(h, {"status:true", "error:Input/output error (os error 5)", "update:clipboard update"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Input/output error (os error 5)\n");
  // After a stop, a failure ends the thread like a change does.
  h.call(cmd("stop_monitor"));
  // After the stop, the failure wakes the watch instead of a change. It reports the error, emits
  // false and ends, so no change is needed to end the thread.
  fake.break_notifications(std::error_code(EIO, std::system_category()));
  wait_for(h, {"status:true", "error:Input/output error (os error 5)", "update:clipboard update",
               "status:false", "error:Input/output error (os error 5)", "status:false"});
  h.backend().pump_until([&] { return fake.live_watches() == 0; });
  EXPECT_EQ(fake.live_watches(), 0);
}

TEST(ClipboardMonitor, AMonitorThatCannotListenLeavesTheFlagSet) {
  Harness h({clipboard::init()});
  auto &fake = h.backend().fake_clipboard;
  // The fake refuses to open a watch, yet start_monitor still leaves is_monitor_running true.
  fake.refuse_watches = true;
  h.call(cmd("start_monitor"));
  EXPECT_EQ(h.call(cmd("is_monitor_running")).value, true);
  fake.refuse_watches = false;
  h.call(cmd("start_monitor")); // the flag is up: nothing new starts
  EXPECT_EQ(fake.live_watches(), 0);
  // Only stop clears the flag. After it, a start opens exactly one watch.
  h.call(cmd("stop_monitor"));
  h.call(cmd("start_monitor"));
  EXPECT_EQ(fake.live_watches(), 1);
}

} // namespace
