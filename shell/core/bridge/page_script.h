#pragma once

// The page-side bridge that the native side installs in every frame whose origin may use it.

#include <string>
#include <string_view>

namespace shell {

// The page-side bridge (shell/js/ipc.js), built into the program. It goes first in every frame that
// gets it, before the page's own script and the plug-ins' scripts.
extern const std::string_view k_ipc_script;

// k_ipc_script with this run's request mark in it (see bridge_mark).
std::string ipc_page_script();

}  // namespace shell
