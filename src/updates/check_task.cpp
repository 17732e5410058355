#include "src/updates/check_task.h"

#include <cstdio>

#include "shell/plugins/updater/install.h"

namespace pelsor {

namespace {

using shell::MessageDialog;
using shell::MessageDialogButtons;
using shell::MessageDialogKind;

MessageDialog dialog(std::string_view text, std::string_view title, MessageDialogKind kind) {
  MessageDialog made{std::string(text)};
  made.set_kind(kind).set_buttons(MessageDialogButtons::ok).set_title(std::string(title));
  return made;
}

// A waited-for dialog that can no longer be shown (the event loop has ended) ends the task.
struct DialogNotShown {
  std::string reason;
};

void show_and_wait(const shell::DialogService& dialogs, MessageDialog shown) {
  if (auto closed = dialogs.show_and_wait(std::move(shown)); !closed) throw DialogNotShown{closed.error().message};
}

void run(shell::updater::Updater& updater, const shell::DialogService& dialogs) {
  auto checked = updater.check();
  if (!checked) {
    // What went wrong is not the user's business; the dialog says only that it did.
    show_and_wait(dialogs, dialog(k_check_failed_text, k_update_title, MessageDialogKind::error));
    return;
  }
  if (!*checked) {
    show_and_wait(dialogs, dialog(k_no_update_text, k_update_title, MessageDialogKind::info));
    return;
  }

  shell::updater::UpdateRecord record = std::move(**checked);
  std::string available =
      std::string(k_update_available_prefix) + record.version + std::string(k_update_available_suffix);
  dialogs.show(dialog(available, k_update_available_title, MessageDialogKind::info));

  MessageDialog complete = dialog(k_download_complete_text, k_download_complete_title, MessageDialogKind::info);
  auto installed = shell::updater::download_and_install(
      record, [](std::size_t, std::optional<std::uint64_t>) {},
      [&dialogs, &complete] { show_and_wait(dialogs, std::move(complete)); });
  if (!installed) {
    std::fprintf(stderr, "Update download failed: %s\n", installed.error().message.c_str());
    std::fflush(stderr);
  }
}

}  // namespace

void check_for_updates_task(shell::updater::Updater updater, const shell::DialogService& dialogs, shell::App& app) {
  (void)app;  // held for as long as the task runs, like everything it was given
  try {
    run(updater, dialogs);
  } catch (const DialogNotShown& not_shown) {
    std::fprintf(stderr, "Update check ended: the dialog could not be shown: %s\n", not_shown.reason.c_str());
    std::fflush(stderr);
  }
}

}  // namespace pelsor
