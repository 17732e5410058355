#pragma once

// The file-system plug-in: page script's file access inside the folders its scope allows (the
// "fs" global scope and the paths the user picked in a dialog). It has no configuration entry.
// Every command works on the async runtime; bytes travel as raw bodies, never as JSON.

#include <memory>
#include <string_view>

#include "shell/core/access/path_scope.h"
#include "shell/core/app/plugin.h"

namespace shell::fs {

inline constexpr std::string_view k_plugin_name = "fs";

class FsPlugin final : public Plugin {
 public:
  FsPlugin();
  Result<void> start(App& app, const nlohmann::json* config) override;

  struct Shared {
    std::shared_ptr<const PathScope> scope;
    const PathResolver* paths = nullptr;  // the application's path service
  };

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

std::unique_ptr<Plugin> init();

}  // namespace shell::fs
