// The windows that start-up creates from the compiled configuration.
#include "support/fake_backend.hpp"

#include <gtest/gtest.h>

using testing_support::FakeBackend;

// The two windows differ only in URL, size, visibility and file drop; every other setting is
// checked the same for both, so a change to one window's settings fails only that window's trace.
TEST(StartupWindows, SplashShownAndSignInHiddenWithTheirSettings) {
  shell::Config config = shell::compiled_config();
  config.dev_path = shell::app_url_for_port(15555);
  FakeBackend *backend = nullptr;
  // The factory runs inside start() and hands ownership to the app; `backend` only keeps a raw
  // view. It stays null until start() asks for a backend, which the first assertion catches.
  shell::App app(std::move(config), [&](shell::App &) {
    auto b = std::make_unique<FakeBackend>();
    backend = b.get();
    return b;
  });
  app.start();
  ASSERT_NE(backend, nullptr);
  ASSERT_EQ(backend->windows.size(), 2u);

  struct Expect {
    const char *label, *url;
    double width, height;
    bool visible, file_drop;
  };
  for (const auto &e : {Expect{"splashscreen", "http://localhost:15555/splashscreen.html", 240, 338,
                               true, true},
                        Expect{"login", "http://localhost:15555/#/login", 608, 388, false, false}}) {
    SCOPED_TRACE(e.label);
    // at() throws for a missing label, so a renamed window fails this iteration instead of reading
    // a default entry.
    const auto &w = backend->windows.at(e.label);
    EXPECT_EQ(w.url, e.url);
    EXPECT_EQ(w.visible, e.visible);
    EXPECT_EQ(w.width, e.width);
    EXPECT_EQ(w.height, e.height);
    EXPECT_EQ(w.config.title, "Vorlan客服");
    EXPECT_EQ(w.config.file_drop_enabled, e.file_drop);
    EXPECT_TRUE(w.config.center);
    EXPECT_TRUE(w.config.transparent);
    EXPECT_TRUE(w.config.focus);
    EXPECT_FALSE(w.config.decorations);
    EXPECT_FALSE(w.config.resizable);
    EXPECT_TRUE(w.config.maximizable && w.config.minimizable && w.config.closable);
    EXPECT_FALSE(w.config.fullscreen || w.config.maximized || w.config.always_on_top ||
                 w.config.skip_taskbar || w.config.content_protected);
  }
  // The app URL is the dev origin with no trailing slash; the window URLs add a page or a hash
  // route to it.
  EXPECT_EQ(app.app_url(), "http://localhost:15555");
}
