#pragma once

// The file-system plug-in: page script's file access inside the folders its scope allows. It has
// no configuration entry.

#include <memory>
#include <string_view>

#include "shell/core/app/plugin.h"

namespace shell::fs {

inline constexpr std::string_view k_plugin_name = "fs";

class FsPlugin final : public Plugin {
 public:
  FsPlugin() : Plugin(std::string(k_plugin_name)) {}
};

std::unique_ptr<Plugin> init();

}  // namespace shell::fs
