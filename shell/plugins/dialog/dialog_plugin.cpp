#include "shell/plugins/dialog/dialog_plugin.h"

#include <utility>

#include "shell/core/app/app.h"
#include "shell/core/bridge/args.h"
#include "shell/core/runtime/file.h"

namespace shell::dialog {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

Result<bool> optional_flag(const Invocation& invocation, std::string_view key) {
  auto value = optional_arg<bool>(invocation, key);
  if (!value) return std::unexpected(value.error());
  return value->value_or(false);
}

Result<MessageDialogKind> kind_arg(const Invocation& invocation) {
  auto kind = optional_arg<std::string>(invocation, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (!*kind || **kind == "info") return MessageDialogKind::info;
  if (**kind == "warning") return MessageDialogKind::warning;
  if (**kind == "error") return MessageDialogKind::error;
  return std::unexpected(invalid_args(invocation, "kind", "expected \"info\", \"warning\" or \"error\""));
}

Result<MessageDialog> message_dialog_args(const Invocation& invocation, MessageDialogButtons buttons) {
  auto text = arg<std::string>(invocation, "message");
  if (!text) return std::unexpected(text.error());
  MessageDialog dialog(std::move(*text));
  dialog.set_buttons(buttons).set_owner(invocation.window_label);
  auto title = optional_arg<std::string>(invocation, "title");
  if (!title) return std::unexpected(title.error());
  if (*title) dialog.set_title(std::move(**title));
  auto kind = kind_arg(invocation);
  if (!kind) return std::unexpected(kind.error());
  dialog.set_kind(*kind);
  auto ok_label = optional_arg<std::string>(invocation, "okButtonLabel");
  if (!ok_label) return std::unexpected(ok_label.error());
  dialog.ok_label = std::move(*ok_label);
  if (buttons != MessageDialogButtons::ok) {
    auto cancel_label = optional_arg<std::string>(invocation, "cancelButtonLabel");
    if (!cancel_label) return std::unexpected(cancel_label.error());
    dialog.cancel_label = std::move(*cancel_label);
  }
  return dialog;
}

Result<std::vector<FileFilter>> filters_arg(const Invocation& invocation) {
  auto value = optional_arg<Json>(invocation, "filters");
  if (!value) return std::unexpected(value.error());
  std::vector<FileFilter> filters;
  if (!*value) return filters;
  const Json& list = **value;
  auto wrong = [&] {
    return std::unexpected(
        invalid_args(invocation, "filters", "expected a list of {name: string, extensions: [string]} objects"));
  };
  if (!list.is_array()) return wrong();
  for (const Json& entry : list) {
    if (!entry.is_object()) return wrong();
    auto name = entry.find("name");
    auto extensions = entry.find("extensions");
    if (name == entry.end() || !name->is_string() || extensions == entry.end() || !extensions->is_array()) {
      return wrong();
    }
    FileFilter filter{name->get<std::string>(), {}};
    for (const Json& extension : *extensions) {
      if (!extension.is_string()) return wrong();
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// A page knows no working folder of the program: a relative default path only proposes a name
// to save under.
Result<FileDialog> file_dialog_args(const Invocation& invocation, FileDialog::Mode mode) {
  FileDialog dialog;
  dialog.mode = mode;
  dialog.owner = invocation.window_label;
  auto title = optional_arg<std::string>(invocation, "title");
  if (!title) return std::unexpected(title.error());
  dialog.title = std::move(*title);
  auto default_path = optional_arg<std::string>(invocation, "defaultPath");
  if (!default_path) return std::unexpected(default_path.error());
  if (*default_path && !(*default_path)->empty()) {
    fs::path path(**default_path);
    if (path.is_absolute()) {
      dialog.default_path = path.lexically_normal();
    } else if (mode == FileDialog::Mode::save && path.has_filename()) {
      dialog.default_path = path.filename();
    }
  }
  auto filters = filters_arg(invocation);
  if (!filters) return std::unexpected(filters.error());
  dialog.filters = std::move(*filters);
  if (mode == FileDialog::Mode::open) {
    auto multiple = optional_flag(invocation, "multiple");
    if (!multiple) return std::unexpected(multiple.error());
    dialog.multiple = *multiple;
    auto directory = optional_flag(invocation, "directory");
    if (!directory) return std::unexpected(directory.error());
    dialog.directory = *directory;
  }
  return dialog;
}

// Runs `work` on the async runtime, where waiting for the user does not hold up the window, and
// answers the command with its result.
void off_loop(const Invocation& invocation, std::move_only_function<Result<Json>()> work) {
  invocation.app->spawn([reply = invocation.reply, work = std::move(work)]() mutable { reply.respond(work()); });
}

CommandHandler message_command(MessageDialogButtons buttons) {
  return [buttons](Invocation invocation) {
    auto dialog = message_dialog_args(invocation, buttons);
    if (!dialog) return (void)invocation.reply.reject(dialog.error().message);
    DialogService dialogs = service(*invocation.app);
    off_loop(invocation, [dialogs, buttons, dialog = std::move(*dialog)]() mutable -> Result<Json> {
      auto accepted = dialogs.show_and_wait(std::move(dialog));
      if (!accepted) return std::unexpected(accepted.error());
      if (buttons == MessageDialogButtons::ok) return Json(nullptr);
      return Json(*accepted);
    });
  };
}

Json path_json(const fs::path& path) { return path.string(); }

}  // namespace

void grant_picked(PathGrants& grants, const std::vector<fs::path>& picked, FileDialog::Mode mode, bool recursive) {
  // The pick is granted where its links lead and also as the dialog answered it, so that the
  // page can use the answer itself: the scope checks a path in both forms.
  auto grant_both = [&](const fs::path& path, fs::path resolved, PathGrants::Reach reach) {
    if (path.is_absolute() && tidy_path(path) != resolved) grants.grant(tidy_path(path), reach);
    grants.grant(std::move(resolved), reach);
  };
  for (const fs::path& path : picked) {
    std::error_code error;
    if (mode == FileDialog::Mode::save) {
      // The file need not exist yet; an existing link is followed to where writing ends up.
      fs::path target = fs::weakly_canonical(path, error);
      if (!error) grant_both(path, std::move(target), PathGrants::Reach::file);
      continue;
    }
    fs::path resolved = fs::canonical(path, error);
    if (error) continue;
    if (!fs::is_directory(resolved, error)) {
      grant_both(path, std::move(resolved), PathGrants::Reach::file);
    } else {
      grant_both(path, std::move(resolved), recursive ? PathGrants::Reach::everything : PathGrants::Reach::entries);
    }
  }
}

DialogPlugin::DialogPlugin() : Plugin(std::string(k_plugin_name)) {
  add_command("message", message_command(MessageDialogButtons::ok));
  add_command("ask", message_command(MessageDialogButtons::yes_no));
  add_command("confirm", message_command(MessageDialogButtons::ok_cancel));

  add_command("open", [this](Invocation invocation) {
    auto dialog = file_dialog_args(invocation, FileDialog::Mode::open);
    if (!dialog) return (void)invocation.reply.reject(dialog.error().message);
    auto recursive = optional_flag(invocation, "recursive");
    if (!recursive) return (void)invocation.reply.reject(recursive.error().message);
    DialogService dialogs = service(*invocation.app);
    off_loop(invocation, [dialogs, grants = grants_, recursive = *recursive,
                          dialog = std::move(*dialog)]() mutable -> Result<Json> {
      const bool multiple = dialog.multiple;
      auto picked = dialogs.pick_and_wait(std::move(dialog));
      if (!picked) return std::unexpected(picked.error());
      if (!*picked) return Json(nullptr);
      grant_picked(*grants, **picked, FileDialog::Mode::open, recursive);
      if (!multiple) return path_json((*picked)->front());
      Json list = Json::array();
      for (const fs::path& path : **picked) list.push_back(path_json(path));
      return list;
    });
  });

  add_command("save", [this](Invocation invocation) {
    auto dialog = file_dialog_args(invocation, FileDialog::Mode::save);
    if (!dialog) return (void)invocation.reply.reject(dialog.error().message);
    DialogService dialogs = service(*invocation.app);
    off_loop(invocation, [dialogs, grants = grants_, dialog = std::move(*dialog)]() mutable -> Result<Json> {
      auto picked = dialogs.pick_and_wait(std::move(dialog));
      if (!picked) return std::unexpected(picked.error());
      if (!*picked) return Json(nullptr);
      grant_picked(*grants, {(*picked)->front()}, FileDialog::Mode::save, false);
      return path_json((*picked)->front());
    });
  });
}

Result<void> DialogPlugin::start(App& app, const nlohmann::json*) {
  app.manage(DialogService(app.backend(), app.package_info().name));
  // The file plug-in reads through the same grants: the first to start makes them.
  app.manage(std::make_shared<PathGrants>());
  grants_ = app.state<std::shared_ptr<PathGrants>>();
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<DialogPlugin>(); }

DialogService& service(App& app) { return app.state<DialogService>(); }

}  // namespace shell::dialog
