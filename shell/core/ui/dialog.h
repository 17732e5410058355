#pragma once

// Message dialogs: a description (text, title, kind, buttons, owner window) and the service that
// shows one, either without waiting or blocking the calling thread until it is dismissed; file
// dialogs, shown the blocking way.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/base/error.h"

namespace shell {

class Backend;

enum class MessageDialogKind { info, warning, error };
enum class MessageDialogButtons { ok, ok_cancel, yes_no };

struct MessageDialog {
  std::string text;
  std::optional<std::string> title;  // none: the service's default title
  MessageDialogKind kind = MessageDialogKind::info;
  MessageDialogButtons buttons = MessageDialogButtons::ok;
  std::optional<std::string> owner;  // label of the window the dialog belongs to; none: its own
  // Texts of the accepting and the refusing button; none: the platform's words for `buttons`.
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;

  explicit MessageDialog(std::string message) : text(std::move(message)) {}
  MessageDialog& set_title(std::string value) {
    title = std::move(value);
    return *this;
  }
  MessageDialog& set_kind(MessageDialogKind value) {
    kind = value;
    return *this;
  }
  MessageDialog& set_buttons(MessageDialogButtons value) {
    buttons = value;
    return *this;
  }
  MessageDialog& set_owner(std::string window_label) {
    owner = std::move(window_label);
    return *this;
  }
};

// Called once when the dialog closes: true when OK (or Yes) was chosen.
using DialogClosed = std::function<void(bool accepted)>;

// A group of files a file dialog offers to show, by their extensions without the dot ("epub");
// "*" stands for every file.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// A dialog that lets the user pick files or folders to open, or name a file to save.
struct FileDialog {
  enum class Mode { open, save };
  Mode mode = Mode::open;
  std::optional<std::string> title;
  // The folder the dialog starts in, or a file in it (preselected when opening, its name proposed
  // when saving).
  std::optional<std::filesystem::path> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;             // open only: several may be picked
  bool directory = false;            // open only: folders are picked instead of files
  std::optional<std::string> owner;  // label of the window the dialog is modal to
};

// Called once when a file dialog closes: the absolute paths picked, or none when it was cancelled.
using FileDialogClosed = std::function<void(std::optional<std::vector<std::filesystem::path>> picked)>;

class DialogService {
 public:
  // `default_title` is used for dialogs that set no title (the application's name).
  DialogService(Backend& backend, std::string default_title)
      : backend_(&backend), default_title_(std::move(default_title)) {}

  // Hands the dialog to the event-loop thread and returns at once; `on_close` (optional) runs
  // there when it closes. A dialog that cannot be handed over (the loop has ended) is dropped.
  void show(MessageDialog dialog, DialogClosed on_close = {}) const;

  // Shows the dialog and blocks until it is dismissed; true when OK (or Yes) was chosen. Fails
  // when the event loop has ended (or ends while the dialog is open) and when called on the
  // event-loop thread, which would wait for itself.
  Result<bool> show_and_wait(MessageDialog dialog) const;

  // Shows a file dialog and blocks until it closes: the paths picked, or none when it was
  // cancelled. Fails as show_and_wait does.
  Result<std::optional<std::vector<std::filesystem::path>>> pick_and_wait(FileDialog dialog) const;

 private:
  MessageDialog with_defaults(MessageDialog dialog) const;

  Backend* backend_;
  std::string default_title_;
};

}  // namespace shell
