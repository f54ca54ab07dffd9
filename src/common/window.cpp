/*
 * Chooses which WindowSystem the style talks to: a test's override, if one is in place, otherwise
 * the platform's own. It then styles a window in two steps, first extending the frame for the
 * shadow and then setting an acrylic backdrop. The build number decides between the DWM backdrop
 * attribute and the older accent policy. A StyleError from the backdrop step is rethrown with the
 * unsupported-platform prefix.
 */
#include "common/window.hpp"

#include <atomic>

namespace common {

namespace {
// Null means no override. It is atomic so that window_system can read it while a test swaps it.
std::atomic<WindowSystem *> replaced_system{nullptr};
} // namespace

std::uint32_t pack_tint(std::optional<Color> color) {
  if (!color)
    return 0x01000000U;
  // With an alpha of 0, {255,255,255,0} packs as 0x01FFFFFF, the same value as kBackdropTint.
  const std::uint32_t alpha = color->alpha == 0 ? 1U : color->alpha;
  return static_cast<std::uint32_t>(color->red) | static_cast<std::uint32_t>(color->green) << 8 |
         static_cast<std::uint32_t>(color->blue) << 16 | alpha << 24;
}

WindowSystem &window_system() {
  if (auto *system = replaced_system.load())
    return *system;
  return platform_window_system();
}

// exchange returns the system that was in place before, and the destructor restores it, so nested
// scopes unwind in reverse order.
ScopedWindowSystem::ScopedWindowSystem(WindowSystem &system)
    : previous_(replaced_system.exchange(&system)) {}

ScopedWindowSystem::~ScopedWindowSystem() { replaced_system.store(previous_); }

void apply_acrylic(WindowSystem &system, NativeHandle window, std::optional<Color> tint) {
  const auto build = system.build_number();
  // The newer threshold must be tested first, because those builds also pass the 17763 check.
  // Build 22000, for example, falls through to the accent policy.
  if (build >= kFirstBackdropBuild) {
    // The system's own acrylic; it ignores any tint.
    system.set_backdrop_attribute(window, kSystemBackdropAttribute, kTransientWindowBackdrop);
    return;
  }
  if (build >= kFirstAcrylicAccentBuild) {
    const AccentPolicy policy{kAccentAcrylicBlurBehind, 0, pack_tint(tint), 0};
    // A system without the function simply gets no backdrop.
    (void)system.set_composition_attribute(window, policy);
    return;
  }
  throw StyleError(kAcrylicUnsupportedText);
}

void apply_window_style(WindowSystem &system, const std::function<NativeHandle()> &native_handle) {
  // The handle is asked for again for the backdrop. If the window vanished after the shadow step,
  // that second call throws before any acrylic call is made.
  system.extend_frame(native_handle(), kFrameMargins);
  const NativeHandle window = native_handle();
  try {
    apply_acrylic(system, window, kBackdropTint);
  } catch (const StyleError &e) {
    // Only StyleError is rewrapped. Errors from native_handle pass through unchanged.
    throw StyleError(std::string(kStyleUnsupportedPrefix) + ": " + e.what());
  }
}

} // namespace common
