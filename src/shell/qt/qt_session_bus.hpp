// The session bus of a process that has none to reach.
#pragma once

namespace shell::qt {

// Without a session bus address the D-Bus library looks for the bus at
// $XDG_RUNTIME_DIR/bus and then starts one with dbus-launch. Where neither
// can work (a bare X server, as in CI), each attempt still forks this whole
// process before it fails; the web engine makes attempts at every sound a
// page plays, to hold off the screen saver, and held the event loop some
// 200 ms for them. Such a process is told there is no bus, so that every
// attempt fails at once. A process that has a bus, or can start one, is left
// as it is. Call before the toolkit starts.
void forgo_unreachable_session_bus();

} // namespace shell::qt
