#pragma once

// The path plug-in: path text utilities and the folders of the path service for page script. It
// has no configuration entry.

#include <memory>
#include <string_view>

#include "shell/core/app/plugin.h"

namespace shell::path {

inline constexpr std::string_view k_plugin_name = "path";

class PathPlugin final : public Plugin {
 public:
  PathPlugin();
};

std::unique_ptr<Plugin> init();

}  // namespace shell::path
