// Uses the Windows window style through its interface, so the link pulls in
// every system call it makes.
#include "common/window.hpp"

int main() {
  auto &system = common::platform_window_system();
  common::apply_window_style(system, [] { return common::NativeHandle{0}; });
  return system.build_number() == 0 ? 1 : 0;
}
