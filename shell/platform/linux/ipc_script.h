#pragma once

#include <string_view>

namespace shell::linux_gtk {

// The page-side bridge (shell/js/ipc.js), built into the program.
extern const std::string_view k_ipc_script;

}  // namespace shell::linux_gtk
