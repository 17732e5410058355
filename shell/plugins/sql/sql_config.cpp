/*
 * Reads the "sql" entry. A missing or null entry gives the defaults, a non-object is refused, and
 * "preload", when present, must be a list of texts.
 */
#include "shell/plugins/sql/sql_config.h"

#include "shell/core/app/plugin_config.h"

namespace shell::sql {

Result<SqlConfig> SqlConfig::parse(const nlohmann::json* entry) {
  SqlConfig config;
  if (entry == nullptr || entry->is_null()) return config;
  if (auto object = plugin_config::expect_object(*entry, ""); !object) return std::unexpected(object.error());
  auto preload = plugin_config::member(*entry, {"preload"});
  if (!preload) return std::unexpected(preload.error());
  // An absent member leaves preload empty.
  if (*preload != nullptr) {
    auto list = plugin_config::read_string_list(**preload, "preload");
    if (!list) return std::unexpected(list.error());
    config.preload = std::move(*list);
  }
  return config;
}

}  // namespace shell::sql
