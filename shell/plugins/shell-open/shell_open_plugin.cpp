/*
 * At start, parses the configuration entry into the kept open rule; an entry that fails to parse
 * fails the start, naming this plug-in and the parser's message.
 */
#include "shell/plugins/shell-open/shell_open_plugin.h"

#include "shell/plugins/config/plugin_config.h"

namespace shell::shell_open {

Result<void> ShellOpenPlugin::start(App&, const nlohmann::json* config) {
  auto rule = OpenRule::parse(config);
  if (!rule) return std::unexpected(plugin_config::invalid_entry(name(), rule.error().message));
  rule_ = std::move(*rule);
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<ShellOpenPlugin>(); }

}  // namespace shell::shell_open
