#pragma once

// The resources plug-in: lets page script give up what the calling webview's resource table holds
// for it. It has no configuration entry.

#include <memory>
#include <string_view>

#include "shell/core/app/plugin.h"

namespace shell::resources {

inline constexpr std::string_view k_plugin_name = "resources";

class ResourcesPlugin final : public Plugin {
 public:
  ResourcesPlugin();
};

std::unique_ptr<Plugin> init();

}  // namespace shell::resources
