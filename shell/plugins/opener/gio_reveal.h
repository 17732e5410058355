#pragma once

// Showing files and folders in the desktop's file manager, through GIO: its D-Bus call to the
// freedesktop.org file-manager interface, and its default programs when no file manager answers.

#include <filesystem>
#include <vector>

#include "shell/core/base/error.h"

namespace shell::opener {

// Asks the file manager to show `paths` (absolute, existing) selected in their folders; when no
// file manager answers on the session bus, opens each one's folder with the default program.
Result<void> reveal_in_file_manager(const std::vector<std::filesystem::path>& paths);

}  // namespace shell::opener
