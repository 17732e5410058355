#pragma once

// `download_desktop_update`: page script has a found update (kept in the calling webview's
// resource table by the updater's check command) downloaded into the pending-update file and held
// for installation.

#include "shell/core/app/app.h"
#include "shell/core/bridge/invocation.h"
#include "shell/plugins/updater/update_record.h"

namespace pelsor {

inline constexpr std::string_view k_download_command = "download_desktop_update";

// The command's body, with its argument "rid" read from the invocation.
shell::Result<void> download_desktop_update(const shell::Invocation& invocation);

// Downloads and verifies the record's package unless that version is already held, writes it to
// the pending-update file and then holds the record.
shell::Result<void> download_pending_update(shell::App& app, shell::updater::UpdateRecord record);

}  // namespace pelsor
