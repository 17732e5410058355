#pragma once

// A downloaded update waiting for its installation: its record in memory (the managed state
// `PendingUpdate`) and its package in the pending-update file. Installed by the install command or
// when the program exits.

#include <mutex>
#include <optional>
#include <string_view>

#include "shell/core/app/app.h"
#include "shell/core/app/run_event.h"
#include "shell/plugins/updater/update_record.h"

namespace pelsor {

class PendingUpdate {
 public:
  PendingUpdate() = default;
  // Managed state is handed over by value when it is registered; the lock is never moved with it.
  PendingUpdate(PendingUpdate&& other) noexcept : record_(std::move(other.record_)) {}

  // Takes the held record out, leaving nothing held.
  std::optional<shell::updater::UpdateRecord> take();
  // Whether a record of exactly this version text is held.
  bool holds_version(std::string_view version) const;
  // Holds `record` in place of whatever was held.
  void store(shell::updater::UpdateRecord record);

  // Orders whoever writes or reads the pending-update file. A download holds it from writing the
  // file until its record is stored, so that the record held last is the one whose package the
  // file holds; an installation holds it while it takes the record, reads and deletes the file, so
  // that it never pairs a record with another download's package nor reads a package half
  // rewritten. Taken before the record's lock, never while holding it.
  std::mutex& file_mutex() { return file_mutex_; }

 private:
  mutable std::mutex mutex_;
  std::optional<shell::updater::UpdateRecord> record_;
  std::mutex file_mutex_;
};

// Installs the held update from the pending-update file. Succeeds without touching the disk when
// nothing is held; a started installation ends the process and does not return. Every failure
// comes back as its text and leaves nothing held.
shell::Result<void> install_pending_update(shell::App& app);

// The exit handler: at the end of the event loop, installs whatever is held.
void on_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace pelsor
