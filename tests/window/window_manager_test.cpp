// The window manager's commands through the command road, over the windowless
// backend, with the window style's system calls recorded.
#include "app_window_manager.hpp"
#include "common/window.hpp"
#include "support/fake_backend.hpp"
#include "window/recording_window_system.hpp"

#include <gtest/gtest.h>

#include <set>

using shell::json;
using testing_support::Harness;
using testing_support::RecordingWindowSystem;

namespace {

// Port handed to the window manager by default; the main window's URL and get_host_port are
// expected to use it.
constexpr std::uint16_t kPort = 23456;
// The exact error expected when styling is asked of a system whose build number the style refuses,
// such as 17762 below.
const char *const kStyleText = "Unsupported platform! 'apply_blur' is only supported on Windows: "
                               "\"apply_acrylic()\" is only available on Windows 10 v1809 or "
                               "newer and Windows 11.";

std::string wm(const std::string &command) { return "plugin:app_window_manager|" + command; }

// The three windows of a running program: splash shown, sign-in hidden
// (next to the harness's own "main").
struct WindowManager : ::testing::Test {
  // Members are built in declaration order: the recorder, then use, which is given it, then the
  // harness, so the plugin's styling calls are recorded from the start; destruction runs in
  // reverse, so the harness is gone before use ends. Build 22631 is one the style accepts.
  explicit WindowManager(std::uint16_t port = kPort, std::uint32_t build = 22631)
      : system(build), use(system), h({app_window_manager::init(port)}, port) {
    shell::WindowConfig splash;
    splash.label = "splashscreen";
    splash.url = "splashscreen.html";
    shell::WindowConfig login;
    login.label = "login";
    login.url = "#/login";
    login.visible = false;
    h.app->create_window(splash);
    h.app->create_window(login);
  }
  // at throws std::out_of_range for a missing label; has is for tests where absence is the point.
  testing_support::FakeWindow &window(const std::string &label) {
    return h.backend().windows.at(label);
  }
  bool has(const std::string &label) { return h.backend().windows.count(label) > 0; }
  // Windows whose backdrop the style set.
  std::set<common::NativeHandle> styled() {
    std::set<common::NativeHandle> out;
    for (const auto &c : system.calls())
      if (c.name == "set_backdrop_attribute")
        out.insert(c.window);
    return out;
  }
  // A call from `label` whose reply is taken from the dispatch itself, so the
  // calling window need not exist. Async replies come back through the loop.
  shell::CommandReply call_as(const std::string &label, const std::string &cmd) {
    // The reply is posted to the loop, so it is written only on the thread running pump_until; if
    // pump_until gives up first, a failed reply reading "no reply" is returned.
    std::optional<shell::CommandReply> reply;
    h.app->dispatch(label, cmd, json::object(),
                    [&](shell::CommandReply r) { h.backend().post([&reply, r] { reply = r; }); });
    if (!h.backend().pump_until([&] { return reply.has_value(); }))
      return shell::CommandReply::failure("no reply");
    return *reply;
  }

  RecordingWindowSystem system;
  common::ScopedWindowSystem use;
  Harness h;
};

// Commands that succeed with nothing to report reply with JSON null.
void expect_null(const shell::CommandReply &r) {
  EXPECT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, json(nullptr));
}

// The main window uses the label mian; its URL comes from the port, and it is 1200 by 760, hidden,
// frameless, transparent, centred, resizable and without file drop.
TEST_F(WindowManager, CreatesTheMainWindowHiddenStyledAndOnlyOnce) {
  expect_null(h.call(wm("create_main_win")));
  ASSERT_TRUE(has("mian"));
  const auto &mian = window("mian");
  EXPECT_EQ(mian.url, "http://localhost:23456");
  EXPECT_EQ(mian.config.title, "Vorlan客服");
  EXPECT_EQ(std::make_pair(mian.width, mian.height), std::make_pair(1200.0, 760.0));
  EXPECT_FALSE(mian.visible);
  EXPECT_FALSE(mian.config.decorations);
  EXPECT_TRUE(mian.config.transparent);
  EXPECT_TRUE(mian.config.center);
  EXPECT_FALSE(mian.config.file_drop_enabled);
  EXPECT_TRUE(mian.config.resizable);
  const auto handle = h.backend().native_handle("mian");
  EXPECT_EQ(styled(), std::set{handle});
  // Styling starts with extend_frame on the new window with all four margins set to 1.
  EXPECT_EQ(system.calls().front(),
            (RecordingWindowSystem::Call{"extend_frame", handle, {1, 1, 1, 1}}));

  // The page shows it; a second build is refused and changes nothing.
  h.backend().set_size("mian", 900, 500);
  expect_null(h.call(wm("show_window"), json::object(), "mian"));
  // Count taken before the second create, to show the refusal made no styling calls.
  const auto calls_before = system.calls().size();
  const auto again = h.call(wm("create_main_win"));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, json("a window with label `mian` already exists"));
  EXPECT_TRUE(window("mian").visible);
  EXPECT_EQ(std::make_pair(window("mian").width, window("mian").height),
            std::make_pair(900.0, 500.0));
  EXPECT_EQ(system.calls().size(), calls_before);
  // The port lock was given back on the failure.
  EXPECT_EQ(h.call(wm("get_host_port")).value, json(kPort));
}

TEST_F(WindowManager, AMainWindowThatCannotBeStyledIsRefusedAndTheLockGivenBack) {
  // A recorder reporting build 17762 replaces the fixture's for the rest of this test, so styling
  // the new main window fails.
  RecordingWindowSystem old(17762);
  const common::ScopedWindowSystem use_old(old);
  const auto r = h.call(wm("create_main_win"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, json(kStyleText));
  // get_host_port still answers kPort after the failed create.
  EXPECT_EQ(h.call(wm("get_host_port")).value, json(kPort));
}

struct WithoutPort : WindowManager {
  // Port 0 means no page server port is given.
  WithoutPort() : WindowManager(0) {}
};

TEST_F(WithoutPort, MainWindowFallsBackToTheEmbeddedIndexPage) {
  expect_null(h.call(wm("create_main_win")));
  // With no port the main window loads index.html from the app's own URL, and get_host_port
  // reports 0.
  EXPECT_EQ(window("mian").url, h.app->app_url() + "/index.html");
  EXPECT_EQ(h.call(wm("get_host_port")).value, json(0));
}

TEST_F(WindowManager, HostPortIsThePortOfThePagesOrigin) {
  const auto r = h.call(wm("get_host_port"));
  ASSERT_TRUE(r.ok);
  // The reported port must be the one in the origin of the app's page URL.
  EXPECT_EQ(shell::origin_of(h.app->app_url()),
            "http://localhost:" + std::to_string(r.value.get<int>()));
}

TEST_F(WindowManager, ClosesTheSplashAndShowsSignInHarmlesslyTwice) {
  EXPECT_TRUE(window("splashscreen").visible);
  EXPECT_FALSE(window("login").visible);
  // The second round runs with the splash already closed and must still succeed.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    expect_null(h.call(wm("close_splashscreen"), json::object(), "login"));
    EXPECT_FALSE(has("splashscreen"));
    EXPECT_TRUE(window("login").visible);
  }
}

TEST_F(WindowManager, CloseSplashWithoutSignInWindowFails) {
  // With sign-in closed first, close_splashscreen fails on the missing login window, yet the
  // splash is closed anyway, as checked below.
  expect_null(h.call(wm("close_login_window")));
  EXPECT_FALSE(has("login"));
  const auto r = h.call(wm("close_splashscreen"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, json("window not found: login"));
  EXPECT_FALSE(has("splashscreen"));
  // Closing the sign-in window again is no failure.
  expect_null(h.call(wm("close_login_window")));
}

TEST_F(WindowManager, ShowsTheCallingWindowAndFailsForAClosedOne) {
  expect_null(h.call(wm("show_window"), json::object(), "login"));
  EXPECT_TRUE(window("login").visible);

  // call_as lets the command come from a label with no window, which must fail naming it.
  const auto r = call_as("closed", wm("show_window"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, json("window not found: closed"));
}

TEST_F(WindowManager, AttentionRepliesOneWhenHandedOverAndZeroWithoutWindow) {
  // The harness's main window receives the request, counted by the fake backend.
  EXPECT_EQ(h.call(wm("request_attention")).value, json(1));
  EXPECT_EQ(window("main").attention_requests, 1);

  const auto r = call_as("closed", wm("request_attention"));
  // A caller with no window is not an error: the reply is ok, with 0.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, json(0));
}

TEST_F(WindowManager, SetWindowAttributeStylesANamedWindowInsideTheDispatch) {
  const auto handle = h.backend().native_handle("login");
  // Synchronous: the reply is there before dispatch returns, with no loop work.
  std::optional<shell::CommandReply> r;
  // No pumping here: the callback must have run before dispatch returns.
  h.app->dispatch("main", wm("set_window_attribute"), {{"label", "login"}},
                  [&](shell::CommandReply reply) { r = reply; });
  ASSERT_TRUE(r.has_value());
  expect_null(*r);
  // Only the named login window was styled, not the calling main window.
  EXPECT_EQ(styled(), std::set{handle});
}

TEST_F(WindowManager, SetWindowAttributeRefusesWhatItCannotStyle) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"label", "chat-42"}}, "window not found: chat-42"},
      {json::object(), "invalid args `label` for command `set_window_attribute`: command "
                       "set_window_attribute missing required key label"},
      {{{"label", 5}},
       "invalid args `label` for command `set_window_attribute`: invalid type: "
       "integer `5`, expected a string"},
  };
  // Labels taken before the cases, to show refused calls create no windows.
  const auto windows_before = h.backend().window_labels();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto r = h.call(wm("set_window_attribute"), c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, json(c.error));
  }
  // Every refusal happens before any system call is made.
  EXPECT_TRUE(system.calls().empty());
  EXPECT_EQ(h.backend().window_labels(), windows_before);

  // An accepted label on an old build still fails, with the style's own error text.
  RecordingWindowSystem old(17762);
  const common::ScopedWindowSystem use_old(old);
  const auto r = h.call(wm("set_window_attribute"), {{"label", "login"}});
  EXPECT_EQ(r.value, json(kStyleText));
}

} // namespace
