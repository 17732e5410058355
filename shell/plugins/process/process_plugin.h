#pragma once

// The process plug-in: page script's access to the program's own process. It has no
// configuration entry.

#include <memory>
#include <string_view>

#include "shell/core/app/plugin.h"

namespace shell::process {

inline constexpr std::string_view k_plugin_name = "process";

class ProcessPlugin final : public Plugin {
 public:
  ProcessPlugin() : Plugin(std::string(k_plugin_name)) {}
};

std::unique_ptr<Plugin> init();

}  // namespace shell::process
