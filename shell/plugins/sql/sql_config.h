#pragma once

// The SQL plug-in's configuration entry "sql".

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"

namespace shell::sql {

struct SqlConfig {
  // Databases named to be loaded when the plug-in starts.
  std::vector<std::string> preload;

  // Reads the entry (null: no entry). "preload" is a list of texts, default empty; other members
  // are ignored. The error is the reason alone, without the entry's name.
  static Result<SqlConfig> parse(const nlohmann::json* entry);
};

}  // namespace shell::sql
