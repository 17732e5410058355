/*
 * Shows message and file dialogs without blocking and reports each one's outcome through a
 * callback. Each widget is wrapped in a heap OpenDialog held in the backend's dialogs_ set. A
 * response runs the callback and destroys the widget; the widget's destroy signal runs the
 * callback with GTK_RESPONSE_NONE if it has not run yet, then has dialog_gone delete the wrapper.
 * Message dialogs answer whether OK or Yes was chosen; file dialogs answer with the picked paths
 * or none.
 */
#include "shell/platform/linux/gtk_dialogs.h"

#include <filesystem>
#include <utility>

#include "shell/platform/linux/gtk_webview_window.h"

namespace shell::linux_gtk {

// Both signals get this object as their data, so it must last as long as the widget; it is deleted
// only from on_destroy.
OpenDialog::OpenDialog(GtkBackend& backend, GtkWidget* widget, Closed on_close)
    : backend_(&backend), widget_(widget), on_close_(std::move(on_close)) {
  g_signal_connect(widget_, "response", G_CALLBACK(on_response), this);
  g_signal_connect(widget_, "destroy", G_CALLBACK(on_destroy), this);
}

// The callback is cleared first so that the destroy signal's close runs nothing; that signal then
// deletes this object through dialog_gone.
void OpenDialog::abandon() {
  on_close_ = nullptr;
  gtk_widget_destroy(widget_);
}

void OpenDialog::on_response(GtkDialog*, gint response, gpointer data) {
  auto* self = static_cast<OpenDialog*>(data);
  // The callback runs while the widget still lives, since a file dialog's callback reads the
  // chosen names from it; the destroy that follows deletes self.
  self->close(response);
  gtk_widget_destroy(self->widget_);
}

void OpenDialog::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<OpenDialog*>(data);
  self->close(GTK_RESPONSE_NONE);
  // Must come last: dialog_gone deletes self.
  self->backend_->dialog_gone(self);
}

void OpenDialog::close(gint response) {
  if (!on_close_) return;
  // The callback is taken out before it runs, so it runs once, even if running it leads back here.
  Closed on_close = std::exchange(on_close_, nullptr);
  on_close(widget_, response);
}

// No label, an unknown label or a window without a GtkWindow all give null, and the dialog then
// has no parent.
GtkWindow* GtkBackend::dialog_owner(const std::optional<std::string>& label) const {
  if (!label) return nullptr;
  auto window = this->window(*label);
  return window ? window->gtk_window() : nullptr;
}

void GtkBackend::show_message_dialog(MessageDialog dialog, DialogClosed on_close) {
  GtkWindow* owner = dialog_owner(dialog.owner);
  GtkMessageType type = GTK_MESSAGE_INFO;
  const char* icon = "dialog-information";
  switch (dialog.kind) {
    case MessageDialogKind::info: break;
    case MessageDialogKind::warning:
      type = GTK_MESSAGE_WARNING;
      icon = "dialog-warning";
      break;
    case MessageDialogKind::error:
      type = GTK_MESSAGE_ERROR;
      icon = "dialog-error";
      break;
  }
  // Buttons with texts of the caller's are added one by one; the platform's own words otherwise.
  const bool labelled = dialog.ok_label || dialog.cancel_label;
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  switch (dialog.buttons) {
    case MessageDialogButtons::ok: break;
    case MessageDialogButtons::ok_cancel: buttons = GTK_BUTTONS_OK_CANCEL; break;
    case MessageDialogButtons::yes_no: buttons = GTK_BUTTONS_YES_NO; break;
  }
  // Modal and closed with its parent only when there is an owner window.
  const auto flags = owner ? GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL) : GtkDialogFlags(0);
  GtkWidget* widget =
      gtk_message_dialog_new(owner, flags, type, labelled ? GTK_BUTTONS_NONE : buttons, "%s", dialog.text.c_str());
  // With either label given, GTK added no buttons and all are added here, a missing text taking a
  // default: ok_cancel with only an ok_label of "Send" gets "_Cancel" (cancel) and then "Send"
  // (ok).
  if (labelled) {
    const bool yes_no = dialog.buttons == MessageDialogButtons::yes_no;
    if (dialog.buttons != MessageDialogButtons::ok) {
      gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label.value_or(yes_no ? "_No" : "_Cancel").c_str(),
                            yes_no ? GTK_RESPONSE_NO : GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.ok_label.value_or(yes_no ? "_Yes" : "_OK").c_str(),
                          yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  }
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.value_or("").c_str());
  // GTK 3 draws no icon for the kind unless one is set.
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  gtk_widget_show(image);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(widget), image);
  G_GNUC_END_IGNORE_DEPRECATIONS
  dialogs_.insert(new OpenDialog(*this, widget, [on_close = std::move(on_close)](GtkWidget*, gint response) {
    // Only OK or Yes answers true; Cancel, No, closing and GTK_RESPONSE_NONE all answer false.
    on_close(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  }));
  gtk_widget_show(widget);
}

namespace {

std::optional<std::vector<std::filesystem::path>> picked_files(GtkWidget* widget, gint response) {
  // Only an accepted dialog picks anything; each name and then the list are freed here.
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  std::vector<std::filesystem::path> picked;
  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(widget));
  for (GSList* name = names; name != nullptr; name = name->next) {
    picked.emplace_back(static_cast<const char*>(name->data));
    g_free(name->data);
  }
  g_slist_free(names);
  // Accepted with nothing that names a local file: nothing was picked.
  if (picked.empty()) return std::nullopt;
  return picked;
}

}  // namespace

void GtkBackend::show_file_dialog(FileDialog dialog, FileDialogClosed on_close) {
  GtkWindow* owner = dialog_owner(dialog.owner);
  const bool save = dialog.mode == FileDialog::Mode::save;
  // Save mode wins over directory, so a save dialog never selects folders.
  const GtkFileChooserAction action = save               ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* widget =
      gtk_file_chooser_dialog_new(dialog.title ? dialog.title->c_str() : nullptr, owner, action, "_Cancel",
                                  GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  if (owner) {
    gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
  }
  auto* chooser = GTK_FILE_CHOOSER(widget);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Several files only when opening, and overwrite confirmation only when saving.
  gtk_file_chooser_set_select_multiple(chooser, !save && dialog.multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  // The start follows the path's kind, with filesystem errors read as false. Saving to
  // /home/u/report.txt opens /home/u with report.txt as the name; opening an existing file selects
  // it; a missing path falls back to its parent folder.
  if (dialog.default_path) {
    std::error_code ignored;
    const auto& start = *dialog.default_path;
    if (std::filesystem::is_directory(start, ignored)) {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else if (save) {
      if (start.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, start.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, start.filename().c_str());
    } else if (std::filesystem::exists(start, ignored)) {
      gtk_file_chooser_set_filename(chooser, start.c_str());
    } else if (start.has_parent_path()) {
      gtk_file_chooser_set_current_folder(chooser, start.parent_path().c_str());
    }
  }
  for (const FileFilter& filter : dialog.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      // An extension becomes a pattern: png gives *.png, and * stays * to match everything.
      gtk_file_filter_add_pattern(gtk_filter, extension == "*" ? "*" : ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  dialogs_.insert(new OpenDialog(*this, widget, [on_close = std::move(on_close)](GtkWidget* closed, gint response) {
    on_close(picked_files(closed, response));
  }));
  gtk_widget_show(widget);
}

void GtkBackend::dialog_gone(OpenDialog* dialog) {
  // Called from on_destroy; the pointer is dead once this returns.
  dialogs_.erase(dialog);
  delete dialog;
}

std::vector<GtkWidget*> GtkBackend::open_dialogs() const {
  std::vector<GtkWidget*> widgets;
  widgets.reserve(dialogs_.size());
  for (OpenDialog* dialog : dialogs_) widgets.push_back(dialog->widget());
  return widgets;
}

}  // namespace shell::linux_gtk
