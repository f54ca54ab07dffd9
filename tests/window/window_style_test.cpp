// The window style: which system calls each Windows build gets, and the
// failure texts.
#include "common/window.hpp"
#include "support/fake_backend.hpp"
#include "window/recording_window_system.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

using testing_support::RecordingWindowSystem;
using Call = RecordingWindowSystem::Call;

namespace {

constexpr common::NativeHandle kHandle = 0x5a17;

// Every whole-style run starts with this shadow call, even on a build whose backdrop then fails.
const Call kShadow{"extend_frame", kHandle, {1, 1, 1, 1}};
const char *const kAcrylicText =
    "\"apply_acrylic()\" is only available on Windows 10 v1809 or newer and Windows 11.";
const char *const kStyleText = "Unsupported platform! 'apply_blur' is only supported on Windows: "
                               "\"apply_acrylic()\" is only available on Windows 10 v1809 or "
                               "newer and Windows 11.";

// Each case gives what one build should record and throw, both for apply_acrylic called alone and
// for the whole style.
struct BuildCase {
  std::uint32_t build;
  std::vector<Call> acrylic_calls; // apply_acrylic alone
  std::optional<std::string> acrylic_error;
  std::vector<Call> style_calls; // the whole style
  std::optional<std::string> style_error;
};

// The builds sit on each side of two cut-offs. 22523 gets the backdrop attribute, 22522 down to
// 17763 fall back to the composition attribute, and 17762 is refused.
const std::vector<BuildCase> kBuilds = {
    {22523,
     {{"set_backdrop_attribute", kHandle, {38, 3}}},
     std::nullopt,
     {kShadow, {"set_backdrop_attribute", kHandle, {38, 3}}},
     std::nullopt},
    {22522,
     {{"set_composition_attribute", kHandle, {4, 0, 0x01FFFFFF, 0}}},
     std::nullopt,
     {kShadow, {"set_composition_attribute", kHandle, {4, 0, 0x01FFFFFF, 0}}},
     std::nullopt},
    {17763,
     {{"set_composition_attribute", kHandle, {4, 0, 0x01FFFFFF, 0}}},
     std::nullopt,
     {kShadow, {"set_composition_attribute", kHandle, {4, 0, 0x01FFFFFF, 0}}},
     std::nullopt},
    // Too old: the shadow stays, the backdrop fails.
    {17762, {}, kAcrylicText, {kShadow}, kStyleText},
};

// Returns the StyleError text, or nullopt when f returns normally. Any other exception escapes and
// fails the test.
template <class F> std::optional<std::string> error_of(F f) {
  try {
    f();
  } catch (const common::StyleError &e) {
    return e.what();
  }
  return std::nullopt;
}

TEST(WindowStyle, EachBuildGetsItsCallsAndTexts) {
  for (const auto &c : kBuilds) {
    SCOPED_TRACE("build " + std::to_string(c.build));
    RecordingWindowSystem acrylic(c.build);
    EXPECT_EQ(error_of([&] { common::apply_acrylic(acrylic, kHandle, common::kBackdropTint); }),
              c.acrylic_error);
    EXPECT_EQ(acrylic.calls(), c.acrylic_calls);

    RecordingWindowSystem style(c.build);
    // Counts calls to the handle getter. Apply_window_style asks it twice rather than keeping the
    // first answer, and it still does so when the backdrop step throws.
    int handle_asked = 0;
    EXPECT_EQ(error_of([&] {
                common::apply_window_style(style, [&] {
                  ++handle_asked;
                  return kHandle;
                });
              }),
              c.style_error);
    EXPECT_EQ(style.calls(), c.style_calls);
    EXPECT_EQ(handle_asked, 2); // once for the shadow, once for the backdrop
  }
}

// The packing puts red in the low byte and alpha in the high byte. So 12 34 56 78 packs to
// 0x78563412, an alpha of 0 is raised to 1, and no colour packs as black with alpha 1.
TEST(WindowStyle, PacksTheTintRedFirstWithAlphaAtLeastOne) {
  struct Case {
    std::optional<common::Color> color;
    std::uint32_t packed;
  };
  const Case cases[] = {
      {common::Color{255, 255, 255, 1}, 0x01FFFFFFU},
      {common::Color{0x12, 0x34, 0x56, 0x78}, 0x78563412U},
      {common::Color{0x12, 0x34, 0x56, 0}, 0x01563412U},
      {std::nullopt, 0x01000000U},
  };
  for (const auto &c : cases)
    EXPECT_EQ(common::pack_tint(c.color), c.packed);
}

TEST(WindowStyle, GoneWindowFailsBeforeAnyCall) {
  RecordingWindowSystem system(22523);
  testing_support::Harness h;
  // The label names no window the app has, so looking it up throws ShellError.
  const shell::Window gone(h.app.get(), "closed-long-ago");
  // While use lives, the one-argument overloads record into system, so an empty record proves the
  // lookup failed before any system call.
  const common::ScopedWindowSystem use(system);
  try {
    common::apply_window_style(gone);
    FAIL() << "styled a missing window";
  } catch (const shell::ShellError &e) {
    EXPECT_STREQ(e.what(), "window not found: closed-long-ago");
  }
  EXPECT_TRUE(system.calls().empty());
}

TEST(WindowStyle, StyleAllStopsAtTheFirstFailure) {
  testing_support::Harness h;
  shell::WindowConfig second;
  second.label = "second";
  // The harness already has a window labelled main, so two windows get styled here.
  h.app->create_window(second);
  {
    RecordingWindowSystem modern(22523);
    const common::ScopedWindowSystem use(modern);
    common::style_all_windows(*h.app);
    // A set of the handles that received a backdrop call, so order and repeats do not matter.
    std::set<common::NativeHandle> styled;
    for (const auto &call : modern.calls())
      if (call.name == "set_backdrop_attribute")
        styled.insert(call.window);
    EXPECT_EQ(styled,
              (std::set{h.backend().native_handle("main"), h.backend().native_handle("second")}));
  }
  {
    // On this build the first window's backdrop throws, and style_all_windows propagates that
    // error without going on to the second window.
    RecordingWindowSystem old(17762);
    const common::ScopedWindowSystem use(old);
    EXPECT_EQ(error_of([&] { common::style_all_windows(*h.app); }), kStyleText);
    // One shadow, then the stop: the second window is never reached.
    ASSERT_EQ(old.calls().size(), 1U);
    EXPECT_EQ(old.calls()[0].name, "extend_frame");
  }
}

} // namespace
