// The web engine's flags and how the views draw.
#pragma once

#include <cstdint>

namespace shell::qt {

// Adds the shell's flags to the web engine's, keeping any given from outside
// but a proxy setting: every connection goes through the relay on loopback
// at `relay_port` (shell/socks_relay.hpp). Before the first profile: the
// engine reads its flags when it starts.
void add_engine_flags(std::uint16_t relay_port);

// Before the QApplication exists: picks the scene graph the views draw with.
void choose_scene_graph();

} // namespace shell::qt
