#pragma once

// What "Check for Updates" sets going: asks the release feed and tells the user the outcome in
// message dialogs; a found update is downloaded, verified and installed at once.

#include <string_view>

#include "shell/core/app/app.h"
#include "shell/core/ui/dialog.h"
#include "shell/plugins/updater/updater.h"

namespace pelsor {

inline constexpr std::string_view k_update_title = "Update";
inline constexpr std::string_view k_no_update_text = "There are currently no updates available.";
inline constexpr std::string_view k_check_failed_text =
    "Error encountered while checking for updates. Please try again later.";
inline constexpr std::string_view k_update_available_title = "Update Available";
inline constexpr std::string_view k_update_available_prefix = "New update available: ";
inline constexpr std::string_view k_update_available_suffix =
    ". Feel free to use the app while it downloads in the background. We'll notify you when the "
    "download is complete.";
inline constexpr std::string_view k_download_complete_title = "Download Complete";
inline constexpr std::string_view k_download_complete_text =
    "Update has been downloaded and will be applied the next time you start the app.";

// Runs on a worker thread of the async runtime; blocks it while a waited-for dialog is open.
void check_for_updates_task(shell::updater::Updater updater, const shell::DialogService& dialogs, shell::App& app);

}  // namespace pelsor
