// The common window style: the system drop shadow and a translucent acrylic
// backdrop behind a borderless, transparent window whose page draws its own
// frame.
//
// The system calls sit behind `WindowSystem`, so the choice between them
// (which depends on the Windows build) is the same code on every platform
// and can be watched in tests. window_win32.cpp holds the real Windows
// calls, window_linux.cpp the nearest equivalent on X11.
//
// This header and window.cpp use nothing but the standard library, so that
// the Windows half can be compiled on its own with a cross compiler; the
// functions that take shell windows live in window_shell.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace shell {
class App;
class Window;
} // namespace shell

namespace common {

// HWND on Windows, the X11 window id here (the shell's NativeHandle).
using NativeHandle = std::uintptr_t;

// The MARGINS record of DwmExtendFrameIntoClientArea.
struct Margins {
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::int32_t top = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Margins &, const Margins &) = default;
};

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
};

// The accent policy of SetWindowCompositionAttribute: four 32-bit fields.
struct AccentPolicy {
  std::uint32_t accent_state = 0;
  std::uint32_t accent_flags = 0;
  std::uint32_t gradient_color = 0;
  std::uint32_t animation_id = 0;
  friend bool operator==(const AccentPolicy &, const AccentPolicy &) = default;
};

// One pixel on every side is enough for the system to draw its shadow.
inline constexpr Margins kFrameMargins{1, 1, 1, 1};
// White at alpha 1: the backdrop shows through almost untinted.
inline constexpr Color kBackdropTint{255, 255, 255, 1};

// DWMWA_SYSTEMBACKDROP_TYPE and its transient-window (acrylic) value.
inline constexpr std::uint32_t kSystemBackdropAttribute = 38;
inline constexpr std::uint32_t kTransientWindowBackdrop = 3;
// WCA_ACCENT_POLICY and ACCENT_ENABLE_ACRYLICBLURBEHIND.
inline constexpr std::uint32_t kAccentPolicyAttribute = 19;
inline constexpr std::uint32_t kAccentAcrylicBlurBehind = 4;

// First build with the DWM backdrop attribute, first with the acrylic accent.
inline constexpr std::uint32_t kFirstBackdropBuild = 22523;
inline constexpr std::uint32_t kFirstAcrylicAccentBuild = 17763;

inline constexpr const char *kAcrylicUnsupportedText =
    "\"apply_acrylic()\" is only available on Windows 10 v1809 or newer and Windows 11.";
inline constexpr const char *kStyleUnsupportedPrefix =
    "Unsupported platform! 'apply_blur' is only supported on Windows";

// Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31; an alpha of 0 is
// packed as 1 and no colour as 0x01000000.
std::uint32_t pack_tint(std::optional<Color> color);

// The system calls the style is made of.
class WindowSystem {
public:
  virtual ~WindowSystem() = default;
  // The build field of the version record RtlGetVersion fills in.
  virtual std::uint32_t build_number() = 0;
  // DwmExtendFrameIntoClientArea; its result does not matter.
  virtual void extend_frame(NativeHandle window, const Margins &margins) = 0;
  // DwmSetWindowAttribute with a 32-bit value; its result does not matter.
  virtual void set_backdrop_attribute(NativeHandle window, std::uint32_t attribute,
                                      std::uint32_t value) = 0;
  // SetWindowCompositionAttribute(WCA_ACCENT_POLICY), looked up in user32.dll
  // on every call. False when the library or the function is missing, in
  // which case nothing was done.
  virtual bool set_composition_attribute(NativeHandle window, const AccentPolicy &policy) = 0;
};

// The style failed; what() is the text the caller reports.
struct StyleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The implementation of this platform (window_win32.cpp / window_linux.cpp).
WindowSystem &platform_window_system();

// The system the style uses: the platform's unless a test has put its own
// in place. Thread-safe.
WindowSystem &window_system();

// Puts another system in place for the life of the object (tests).
class ScopedWindowSystem {
public:
  explicit ScopedWindowSystem(WindowSystem &system);
  ~ScopedWindowSystem();
  ScopedWindowSystem(const ScopedWindowSystem &) = delete;
  ScopedWindowSystem &operator=(const ScopedWindowSystem &) = delete;

private:
  WindowSystem *previous_;
};

// The acrylic backdrop by build number. Throws StyleError with
// kAcrylicUnsupportedText before build 17763.
void apply_acrylic(WindowSystem &system, NativeHandle window, std::optional<Color> tint);

// Shadow, then backdrop. `native_handle` is asked once for each step (it
// throws when the window is gone); an unsupported system fails with
// kStyleUnsupportedPrefix + ": " + kAcrylicUnsupportedText, leaving the
// shadow in place.
void apply_window_style(WindowSystem &system, const std::function<NativeHandle()> &native_handle);

// The same for a shell window, with window_system(). Throws the shell's
// error when the window no longer exists.
void apply_window_style(const shell::Window &window);
// Styles every window that exists now; stops at the first failure and
// throws it.
void style_all_windows(shell::App &app);

} // namespace common
