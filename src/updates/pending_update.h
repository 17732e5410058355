#pragma once

// A downloaded update waiting for its installation: its record in memory (the managed state
// `PendingUpdate`) and its package in the pending-update file. Installed by the install command or
// when the program exits.

#include <mutex>
#include <optional>
#include <string_view>

#include "shell/core/app/app.h"
#include "shell/core/app/run_event.h"
#include "shell/plugins/updater/minisign.h"
#include "shell/plugins/updater/update_record.h"

namespace pelsor {

class PendingUpdate {
 public:
  PendingUpdate() = default;
  // Managed state is handed over by value when it is registered; the lock is never moved with it.
  PendingUpdate(PendingUpdate&& other) noexcept : held_(std::move(other.held_)) {}

  // A record with the digest of the package that was verified for it: only bytes of that digest
  // are ever installed for it.
  struct Held {
    shell::updater::UpdateRecord record;
    shell::updater::PackageDigest digest;
  };

  // Takes the held record out, leaving nothing held.
  std::optional<Held> take();
  // Whether a record of exactly this version text is held.
  bool holds_version(std::string_view version) const;
  // Holds `record`, whose verified package has `digest`, in place of whatever was held.
  void store(shell::updater::UpdateRecord record, const shell::updater::PackageDigest& digest);

  // Orders whoever writes or reads the pending-update file. A download holds it from writing the
  // file until its record is stored, so that the record held last is the one whose package the
  // file holds; an installation holds it while it takes the record, reads and deletes the file, so
  // that it never pairs a record with another download's package nor reads a package half
  // rewritten. Taken before the record's lock, never while holding it.
  std::mutex& file_mutex() { return file_mutex_; }

 private:
  mutable std::mutex mutex_;
  std::optional<Held> held_;
  std::mutex file_mutex_;
};

inline constexpr std::string_view k_package_changed =
    "the pending update's package is not the one that was downloaded and verified";

// Installs the held update from the pending-update file. Succeeds without touching the disk when
// nothing is held; a started installation ends the process and does not return. The file is read
// without following a link in its place, deleted, and installed only when its bytes are exactly
// the verified ones (else k_package_changed). Every failure comes back as its text and leaves
// nothing held.
shell::Result<void> install_pending_update(shell::App& app);

// The exit handler: at the end of the event loop, installs whatever is held.
void on_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace pelsor
