#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "shell/core/app/app.h"

namespace pelsor {

inline constexpr std::string_view k_pending_update_file = "pending-update.tar.gz";
inline constexpr std::string_view k_pending_not_a_file = "the pending-update file is not a regular file";

// Where a downloaded update waits for its installation: the application's local data folder
// followed by "pending-update.tar.gz". Only computes the path; fails with "unknown path" when the
// folder cannot be determined.
shell::Result<std::filesystem::path> pending_update_path(const shell::App& app);

// The folders above the file may be links (a home folder on another disk) and are followed as
// they stand; the file's own name never is, since page script may write in that folder.

// Makes the folder if needed and replaces the file as a whole: a link in its place is replaced,
// never written through, and a failed write leaves the file as it was.
shell::Result<void> write_pending_update_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Reads the whole file, which must be a regular file, and then deletes whatever has its name,
// whether the read worked or not (a failed deletion is ignored).
shell::Result<std::vector<std::uint8_t>> take_pending_update_file(const std::filesystem::path& path);

}  // namespace pelsor
