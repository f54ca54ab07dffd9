// The web engine's flags and how the views draw.
#pragma once

namespace shell::qt {

// Adds the shell's flags to the web engine's, keeping any given from outside.
// Before the first profile: the engine reads its flags when it starts.
void add_engine_flags();

// Before the QApplication exists: picks the scene graph the views draw with.
void choose_scene_graph();

} // namespace shell::qt
