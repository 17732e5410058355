#include "src/updates/pending_update.h"

#include <cstdio>
#include <span>
#include <system_error>

#include "shell/core/runtime/file.h"
#include "shell/plugins/updater/install.h"
#include "src/updates/pending_update_path.h"

namespace pelsor {

std::optional<shell::updater::UpdateRecord> PendingUpdate::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(record_, std::nullopt);
}

bool PendingUpdate::holds_version(std::string_view version) const {
  std::lock_guard lock(mutex_);
  return record_ && record_->version == version;
}

void PendingUpdate::store(shell::updater::UpdateRecord record) {
  std::optional<shell::updater::UpdateRecord> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(record_, std::move(record));
  }
  // `replaced` goes here, outside the lock.
}

shell::Result<void> install_pending_update(shell::App& app) {
  auto& pending = app.state<PendingUpdate>();
  std::optional<shell::updater::UpdateRecord> record;
  shell::FileResult<std::string> bytes;
  {
    // A download rewriting the file finishes, record and all, before the record is taken: the
    // record taken is always the one whose package the file holds, and what is read is one whole
    // package.
    std::lock_guard file_lock(pending.file_mutex());
    record = pending.take();
    if (!record) return {};

    auto path = pending_update_path(app);
    if (!path) return std::unexpected(path.error());
    bytes = shell::read_file(*path);
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
  if (!bytes) return std::unexpected(bytes.error());

  // The package was verified when it was downloaded; it is installed as it is on disk.
  return shell::updater::install(
      *record, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::exit) return;
  if (auto installed = install_pending_update(app); !installed) {
    std::fprintf(stderr, "failed to install pending update: %s\n", installed.error().message.c_str());
    std::fflush(stderr);
  }
}

}  // namespace pelsor
