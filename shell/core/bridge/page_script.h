#pragma once

// What the native side runs in pages: the page-side bridge, and the calls into it that deliver
// what the native side sends.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// The page-side bridge (shell/js/ipc.js), built into the program. It goes first in every frame,
// before the page's own script and the plug-ins' scripts.
extern const std::string_view k_ipc_script;

// k_ipc_script with this run's request mark in it (see bridge_mark).
std::string ipc_page_script();

// Delivers `event` with `payload` to the listeners of the page it runs in (a page without the
// bridge ignores it).
std::string event_script(std::string_view event, const nlohmann::json& payload);

}  // namespace shell
