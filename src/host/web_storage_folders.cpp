#include "src/host/web_storage_folders.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "shell/core/base/os_error.h"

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
    report("the application's folders are not known: " + (local_data ? cache : local_data).error().message);
    return std::nullopt;
  }
  WebStorageFolders folders{*local_data, *local_data / k_web_storage_folder, *cache / k_web_storage_folder};
  for (const auto& folder : {folders.data, folders.cache}) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      report("cannot create the folder \"" + folder.string() + "\": " + shell::os_error_text(error.value()));
      return std::nullopt;
    }
  }
  return folders;
}

}  // namespace pelsor
