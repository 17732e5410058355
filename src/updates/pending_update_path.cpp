#include "src/updates/pending_update_path.h"

namespace pelsor {

shell::Result<std::filesystem::path> pending_update_path(const shell::App& app) {
  auto folder = app.path().app_local_data_dir();
  if (!folder) return std::unexpected(folder.error());
  return *folder / k_pending_update_file;
}

}  // namespace pelsor
