#pragma once

// The database strings page script names its databases with: "sqlite:<relative path>" for a file
// inside the application's data folder, "sqlite::memory:" for a database in memory. Page script
// chooses a name, never a place: absolute paths, ".." and SQLite URIs are refused.

#include <string>
#include <string_view>

#include "shell/core/base/error.h"

namespace shell::sql {

inline constexpr std::string_view k_sqlite_prefix = "sqlite:";
inline constexpr std::string_view k_memory_database = "sqlite::memory:";

struct DatabaseName {
  bool memory = false;
  // The path below the data folder, as the page wrote it (empty for a memory database).
  std::string relative_path;
};

// The error says why `name` is refused and names it.
Result<DatabaseName> parse_database_name(std::string_view name);

}  // namespace shell::sql
