#include "src/updates/pending_update.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "shell/core/base/os_error.h"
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

namespace {

shell::Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return shell::fail(shell::os_error_text(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[64 * 1024];
  while (true) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    bytes.insert(bytes.end(), buffer, buffer + got);
    if (got < sizeof buffer) break;
  }
  int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error != 0) return shell::fail(shell::os_error_text(error));
  return bytes;
}

}  // namespace

shell::Result<void> install_pending_update(shell::App& app) {
  auto& pending = app.state<PendingUpdate>();
  std::optional<shell::updater::UpdateRecord> record;
  shell::Result<std::vector<std::uint8_t>> bytes;
  {
    // A download rewriting the file finishes, record and all, before the record is taken: the
    // record taken is always the one whose package the file holds, and what is read is one whole
    // package.
    std::lock_guard file_lock(pending.file_mutex());
    record = pending.take();
    if (!record) return {};

    auto path = pending_update_path(app);
    if (!path) return std::unexpected(path.error());
    bytes = read_whole_file(*path);
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
  if (!bytes) return std::unexpected(bytes.error());

  // The package was verified when it was downloaded; it is installed as it is on disk.
  return shell::updater::install(*record, *bytes);
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::exit) return;
  if (auto installed = install_pending_update(app); !installed) {
    std::fprintf(stderr, "failed to install pending update: %s\n", installed.error().message.c_str());
    std::fflush(stderr);
  }
}

}  // namespace pelsor
