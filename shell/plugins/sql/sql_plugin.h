#pragma once

// The SQL plug-in: page script's databases. At start it reads its configuration entry "sql".

#include <memory>
#include <optional>
#include <string_view>

#include "shell/core/app/plugin.h"
#include "shell/plugins/sql/sql_config.h"

namespace shell::sql {

inline constexpr std::string_view k_plugin_name = "sql";

class SqlPlugin final : public Plugin {
 public:
  SqlPlugin() : Plugin(std::string(k_plugin_name)) {}

  Result<void> start(App& app, const nlohmann::json* config) override;

  // Valid once the plug-in has started.
  const SqlConfig& config() const { return *config_; }

 private:
  std::optional<SqlConfig> config_;
};

std::unique_ptr<Plugin> init();

}  // namespace shell::sql
