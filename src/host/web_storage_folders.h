#pragma once

// Where the engine keeps what pages store (local storage, IndexedDB, cookies, …) and its caches:
// "webview" below the application's local data folder and below its cache folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/core/runtime/path.h"

namespace pelsor {

inline constexpr std::string_view k_web_storage_folder = "webview";

struct WebStorageFolders {
  std::filesystem::path local_data;  // the application's local data folder
  std::filesystem::path data;        // below local_data
  std::filesystem::path cache;       // below the application's cache folder
};

// Makes the folders as `paths` names them. When one cannot be made, or there is no folder to make,
// says so in one line on standard error and returns none: the program runs on, and what pages store
// lasts only as long as the process.
std::optional<WebStorageFolders> make_web_storage_folders(const shell::PathResolver& paths);

}  // namespace pelsor
