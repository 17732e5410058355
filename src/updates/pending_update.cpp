#include "src/updates/pending_update.h"

#include <cstdio>

#include "shell/plugins/updater/install.h"
#include "src/updates/pending_update_path.h"

namespace pelsor {

std::optional<PendingUpdate::Held> PendingUpdate::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(held_, std::nullopt);
}

bool PendingUpdate::holds_version(std::string_view version) const {
  std::lock_guard lock(mutex_);
  return held_ && held_->record.version == version;
}

void PendingUpdate::store(shell::updater::UpdateRecord record, const shell::updater::PackageDigest& digest) {
  std::optional<Held> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(held_, Held{std::move(record), digest});
  }
  // `replaced` goes here, outside the lock.
}

shell::Result<void> install_pending_update(shell::App& app) {
  auto& pending = app.state<PendingUpdate>();
  std::optional<PendingUpdate::Held> held;
  shell::Result<std::vector<std::uint8_t>> bytes;
  {
    // A download rewriting the file finishes, record and all, before the record is taken: the
    // record taken is always the one whose package the file holds, and what is read is one whole
    // package.
    std::lock_guard file_lock(pending.file_mutex());
    held = pending.take();
    if (!held) return {};

    auto path = pending_update_path(app);
    if (!path) return std::unexpected(path.error());
    bytes = take_pending_update_file(*path);
  }
  if (!bytes) return std::unexpected(bytes.error());

  // Page script may write in the file's folder: what is installed must be exactly what was
  // verified when it was downloaded.
  if (shell::updater::package_digest(*bytes) != held->digest) return shell::fail(std::string(k_package_changed));
  return shell::updater::install(held->record, *bytes);
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::exit) return;
  if (auto installed = install_pending_update(app); !installed) {
    std::fprintf(stderr, "failed to install pending update: %s\n", installed.error().message.c_str());
    std::fflush(stderr);
  }
}

}  // namespace pelsor
