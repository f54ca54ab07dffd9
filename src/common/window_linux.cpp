// The window style's stand-in on Linux (X11).
//
// The windows are already translucent (ARGB visual, transparent page), so
// what remains of the acrylic backdrop is the blur behind them: the
// compositor is asked for it with the blur-behind property that KWin and
// compatible compositors read; others ignore it and the backdrop stays
// plainly translucent. There is no shadow call: frameless X11 windows get
// whatever shadow the compositor draws, so extend_frame does nothing.
#ifdef __linux__

#include "common/window.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

namespace common {

namespace {

struct XcbDisconnect {
  void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
};

class LinuxWindowSystem final : public WindowSystem {
public:
  // There is one backdrop request here, and it plays the part of the DWM
  // backdrop attribute, so this system counts as a build that has it.
  std::uint32_t build_number() override { return kFirstBackdropBuild; }

  void extend_frame(NativeHandle, const Margins &) override {}

  void set_backdrop_attribute(NativeHandle window, std::uint32_t attribute,
                              std::uint32_t value) override {
    if (attribute != kSystemBackdropAttribute || value != kTransientWindowBackdrop)
      return;
    std::lock_guard lock(mutex_);
    auto *c = connection();
    if (!c)
      return; // no X server (Wayland, tests): nothing to ask
    const xcb_atom_t blur = atom(c, "_KDE_NET_WM_BLUR_BEHIND_REGION");
    if (blur == XCB_ATOM_NONE)
      return;
    // An empty region means the whole window.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), blur,
                        XCB_ATOM_CARDINAL, 32, 0, nullptr);
    xcb_flush(c);
  }

  bool set_composition_attribute(NativeHandle, const AccentPolicy &) override {
    return false; // no such call here
  }

private:
  // Under mutex_.
  xcb_connection_t *connection() {
    if (!tried_) {
      tried_ = true;
      const char *display = std::getenv("DISPLAY");
      if (display && *display) {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c))
          xcb_disconnect(c);
        else
          connection_.reset(c);
      }
    }
    return connection_.get();
  }

  static xcb_atom_t atom(xcb_connection_t *c, std::string_view name) {
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  std::mutex mutex_;
  bool tried_ = false;
  std::unique_ptr<xcb_connection_t, XcbDisconnect> connection_;
};

} // namespace

WindowSystem &platform_window_system() {
  static LinuxWindowSystem system;
  return system;
}

} // namespace common

#endif // __linux__
