#pragma once

// The process plug-in: page script's access to the program's own process. It has no
// configuration entry.

#include <memory>
#include <string_view>

#include "shell/core/app/plugin.h"

namespace shell::process {

inline constexpr std::string_view k_plugin_name = "process";

// restart: ends the event loop as for any exit (the exit handlers run, an update held for
// installation at exit included) and then starts the program again with its own arguments.
class ProcessPlugin final : public Plugin {
 public:
  ProcessPlugin();
};

std::unique_ptr<Plugin> init();

}  // namespace shell::process
