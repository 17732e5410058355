#include "shell/plugins/sql/sql_plugin.h"

#include "shell/core/app/plugin_config.h"

namespace shell::sql {

Result<void> SqlPlugin::start(App&, const nlohmann::json* config) {
  auto parsed = SqlConfig::parse(config);
  if (!parsed) return std::unexpected(plugin_config::invalid_entry(name(), parsed.error().message));
  config_ = std::move(*parsed);
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<SqlPlugin>(); }

}  // namespace shell::sql
