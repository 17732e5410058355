/*
 * Looks up the application's local data and cache folders, puts the engine's folder below each and
 * creates both. Any failure is reported on standard error and gives none in place of the folders.
 */
#include "src/host/web_storage_folders.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "shell/core/runtime/file.h"

namespace pelsor {

namespace {

void report(const std::string& problem) {
  std::fprintf(stderr, "warning: %s; what pages store will not be kept after the program ends\n", problem.c_str());
  std::fflush(stderr);
}

}  // namespace

std::optional<WebStorageFolders> make_web_storage_folders(const shell::PathResolver& paths) {
  auto local_data = paths.app_local_data_dir();
  auto cache = paths.app_cache_dir();
  if (!local_data || !cache) {
    // Only one lookup may have failed, so the error text comes from the one that did.
    report("the application's folders are not known: " + (local_data ? cache : local_data).error().message);
    return std::nullopt;
  }
  WebStorageFolders folders{*local_data, *local_data / k_web_storage_folder, *cache / k_web_storage_folder};
  // The data folder is made first. The first failure stops the loop, so the other folder is then
  // not attempted.
  for (const auto& folder : {folders.data, folders.cache}) {
    if (auto made = shell::create_folders(folder); !made) {
      report("cannot create the folder \"" + folder.string() + "\": " + made.error().message);
      return std::nullopt;
    }
  }
  return folders;
}

}  // namespace pelsor
