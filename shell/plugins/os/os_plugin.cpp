#include "shell/plugins/os/os_plugin.h"

namespace shell::os {

Result<void> OsPlugin::start(App&, const nlohmann::json* config) {
  if (config != nullptr) config_ = *config;
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<OsPlugin>(); }

}  // namespace shell::os
