#include "shell/plugins/system-shell/system_shell_plugin.h"

#include "shell/core/app/plugin_config.h"

namespace shell::system_shell {

Result<void> SystemShellPlugin::start(App&, const nlohmann::json* config) {
  auto rule = OpenRule::parse(config);
  if (!rule) return std::unexpected(plugin_config::invalid_entry(name(), rule.error().message));
  rule_ = std::move(*rule);
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<SystemShellPlugin>(); }

}  // namespace shell::system_shell
