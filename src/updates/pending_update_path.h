#pragma once

#include <filesystem>
#include <string_view>

#include "shell/core/app/app.h"

namespace pelsor {

inline constexpr std::string_view k_pending_update_file = "pending-update.tar.gz";

// Where a downloaded update waits for its installation: the application's local data folder
// followed by "pending-update.tar.gz". Only computes the path; fails with "unknown path" when the
// folder cannot be determined.
shell::Result<std::filesystem::path> pending_update_path(const shell::App& app);

}  // namespace pelsor
