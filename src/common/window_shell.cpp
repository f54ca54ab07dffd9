// The style applied to the shell's windows.
#include "common/window.hpp"

#include "shell/app.hpp"

#include <type_traits>

namespace common {

static_assert(std::is_same_v<NativeHandle, shell::NativeHandle>);

void apply_window_style(const shell::Window &window) {
  apply_window_style(window_system(), [&window] { return window.native_handle(); });
}

void style_all_windows(shell::App &app) {
  for (const auto &window : app.windows())
    apply_window_style(window);
}

} // namespace common
