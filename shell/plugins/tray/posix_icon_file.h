#pragma once

// Reading an image file that a page names for a tray icon.

#include <cstddef>
#include <filesystem>

#include "shell/core/base/error.h"
#include "shell/core/bridge/invocation.h"

namespace shell::tray {

// The bytes of the regular file `path` (checked by the caller with its links resolved), opened
// without following a link and without waiting; a file larger than `most` bytes is refused before
// it is read. Errors read "failed to read <shown>: <reason>".
Result<Bytes> read_icon_file(const std::filesystem::path& shown, const std::filesystem::path& path, std::size_t most);

}  // namespace shell::tray
