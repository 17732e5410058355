#pragma once

// The path plug-in: path text utilities and the folders of the path service for page script. It
// has no configuration entry.

#include <memory>
#include <optional>
#include <string_view>

#include "shell/core/app/plugin.h"
#include "shell/core/runtime/path.h"

namespace shell::path {

inline constexpr std::string_view k_plugin_name = "path";

// The name a page gives a base directory ("AppData", "Download", …); nullopt for any other text.
std::optional<BaseDirectory> base_directory_from_name(std::string_view name);

class PathPlugin final : public Plugin {
 public:
  PathPlugin();
};

std::unique_ptr<Plugin> init();

}  // namespace shell::path
