#pragma once

// The installation's files as POSIX systems make them: a folder of the installation's own in the
// user's temporary folder, and files in it that only their owner may use.

#include <filesystem>
#include <string_view>

#include "shell/core/base/error.h"
#include "shell/core/runtime/file.h"

namespace shell::updater {

// A new folder named `prefix` and six random characters in the user's temporary folder, readable
// by its owner only. The characters are picked and the folder made in one step, so two callers
// never share a folder. The error is the system's text.
Result<std::filesystem::path> make_private_temp_folder(std::string_view prefix);

enum class OwnerFile {
  data,     // readable and writable by its owner
  program,  // and runnable by its owner: the launcher starts the file itself
};

// Creates the file at `path` for writing, or empties the one there; a link in its last place is
// not followed and fails the open.
FileResult<Fd> create_owner_file(const std::filesystem::path& path, OwnerFile kind);

}  // namespace shell::updater
