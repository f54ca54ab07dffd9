// The plugin `app_runtime_store`: text values kept in memory for the life of
// the process, shared by every window's page.
#pragma once

#include "shell/app.hpp"

namespace app_runtime_store {

shell::Plugin init();

} // namespace app_runtime_store
