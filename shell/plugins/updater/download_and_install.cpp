/*
 * Fetches the package with download() and hands its bytes to install(), passing a download failure
 * straight back unchanged.
 */
#include "shell/plugins/updater/updater.h"

namespace shell::updater {

Result<void> download_and_install(const UpdateRecord& record, const OnChunk& on_chunk,
                                  const OnFinish& on_finish) {
  auto bytes = download(record, on_chunk, on_finish);
  if (!bytes) return std::unexpected(bytes.error());
  return install(record, *bytes);
}

}  // namespace shell::updater
