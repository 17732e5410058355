#include "src/updates/download_command.h"

#include <fcntl.h>

#include <mutex>

#include "shell/core/bridge/args.h"
#include "shell/core/runtime/file.h"
#include "shell/plugins/updater/download.h"
#include "src/updates/pending_update.h"
#include "src/updates/pending_update_path.h"

namespace pelsor {

namespace {

// Creates or truncates the file and writes all of `bytes`.
shell::Result<void> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto file = shell::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!file) return std::unexpected(file.error());
  if (auto written = shell::write_all(*file, bytes); !written) return written;
  return file->close();
}

}  // namespace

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

  auto bytes = shell::updater::download(record, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!bytes) return std::unexpected(bytes.error());

  auto path = pending_update_path(app);
  if (!path) return std::unexpected(path.error());
  // Two downloads of different releases would otherwise interleave their writes in the one file,
  // or store their records in the other order than they wrote.
  std::lock_guard file_lock(pending.file_mutex());
  if (path->has_parent_path()) {
    if (auto made = shell::create_folders(path->parent_path()); !made) return made;
  }
  auto written = write_whole_file(*path, *bytes);
  bytes->clear();
  bytes->shrink_to_fit();
  if (!written) return written;

  pending.store(std::move(record));
  return {};
}

}  // namespace pelsor
