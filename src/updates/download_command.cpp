#include "src/updates/download_command.h"

#include <mutex>

#include "shell/core/bridge/args.h"
#include "shell/plugins/updater/download.h"
#include "shell/plugins/updater/minisign.h"
#include "src/updates/pending_update.h"
#include "src/updates/pending_update_path.h"

namespace pelsor {

shell::Result<void> download_desktop_update(const shell::Invocation& invocation) {
  auto rid = shell::arg_u32(invocation, "rid");
  if (!rid) return std::unexpected(rid.error());
  // The table stays locked only while the record is copied; the entry stays where it is.
  auto record = invocation.resources->with<shell::updater::UpdateRecord>(
      *rid, [](const shell::updater::UpdateRecord& found) { return found; });
  if (!record) return std::unexpected(record.error());
  return download_pending_update(*invocation.app, std::move(*record));
}

shell::Result<void> download_pending_update(shell::App& app, shell::updater::UpdateRecord record) {
  auto& pending = app.state<PendingUpdate>();
  if (pending.holds_version(record.version)) return {};

  auto bytes = shell::updater::download(
      record, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!bytes) return std::unexpected(bytes.error());

  const auto digest = shell::updater::package_digest(*bytes);
  auto path = pending_update_path(app);
  if (!path) return std::unexpected(path.error());
  // Two downloads of different releases would otherwise store their records in the other order
  // than they wrote their packages.
  std::lock_guard file_lock(pending.file_mutex());
  auto written = write_pending_update_file(*path, *bytes);
  bytes->clear();
  bytes->shrink_to_fit();
  if (!written) return written;

  pending.store(std::move(record), digest);
  return {};
}

}  // namespace pelsor
