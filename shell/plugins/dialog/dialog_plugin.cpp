/*
 * Turns page calls into message and file dialogs shown through the `DialogService` kept in the
 * App's state. Each call's arguments are parsed into a `MessageDialog` or `FileDialog`. The
 * service shows it and waits, and the answer is turned into JSON. Open and save first record
 * grants for the picked paths in a `PathGrants` shared through the App's state. `start` must run
 * before any command: it creates the service and sets `grants_`, which open and save dereference.
 */
#include "shell/plugins/dialog/dialog_plugin.h"

#include <utility>

#include "shell/core/app/app.h"
#include "shell/core/bridge/args.h"
#include "shell/core/runtime/file.h"

namespace shell::dialog {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// An absent flag reads as false.
Result<bool> optional_flag(const Call& call, std::string_view key) {
  return SHELL_TRY(optional_arg<bool>(call, key)).value_or(false);
}

// An absent kind means info. Matching is exact, so "Info" or "warn" is rejected as an invalid
// argument.
Result<MessageDialogKind> kind_arg(const Call& call) {
  auto kind = SHELL_TRY(optional_arg<std::string>(call, "kind"));
  if (!kind || *kind == "info") return MessageDialogKind::info;
  if (*kind == "warning") return MessageDialogKind::warning;
  if (*kind == "error") return MessageDialogKind::error;
  return std::unexpected(invalid_args(call, "kind", "expected \"info\", \"warning\" or \"error\""));
}

// A cancel label is read only when the buttons include a second choice. For the plain ok dialog it
// is ignored.
Result<MessageDialog> message_dialog_args(const Call& call, MessageDialogButtons buttons) {
  MessageDialog dialog(SHELL_TRY(arg<std::string>(call, "message")));
  dialog.set_buttons(buttons).set_owner(call.window_label);
  if (auto title = SHELL_TRY(optional_arg<std::string>(call, "title"))) dialog.set_title(std::move(*title));
  dialog.set_kind(SHELL_TRY(kind_arg(call)));
  dialog.ok_label = SHELL_TRY(optional_arg<std::string>(call, "okButtonLabel"));
  if (buttons != MessageDialogButtons::ok) {
    dialog.cancel_label = SHELL_TRY(optional_arg<std::string>(call, "cancelButtonLabel"));
  }
  return dialog;
}

// Absent "filters" gives an empty list. One malformed entry or extension rejects the whole
// argument. Example: [{"name":"Images","extensions":["png","jpg"]}] gives one filter with two
// extensions.
Result<std::vector<FileFilter>> filters_arg(const Call& call) {
  auto value = SHELL_TRY(optional_arg<Json>(call, "filters"));
  std::vector<FileFilter> filters;
  if (!value) return filters;
  const Json& list = *value;
  auto wrong = [&] {
    return std::unexpected(
        invalid_args(call, "filters", "expected a list of {name: string, extensions: [string]} objects"));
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
Result<FileDialog> file_dialog_args(const Call& call, FileDialog::Mode mode) {
  FileDialog dialog;
  dialog.mode = mode;
  dialog.owner = call.window_label;
  dialog.title = SHELL_TRY(optional_arg<std::string>(call, "title"));
  auto default_path = SHELL_TRY(optional_arg<std::string>(call, "defaultPath"));
  if (default_path && !default_path->empty()) {
    fs::path path(*default_path);
    if (path.is_absolute()) {
      dialog.default_path = path.lexically_normal();
    } else if (mode == FileDialog::Mode::save && path.has_filename()) {
      dialog.default_path = path.filename();
    }
  }
  dialog.filters = SHELL_TRY(filters_arg(call));
  // `multiple` and `directory` are read only for open. On save they keep the `FileDialog`
  // defaults.
  if (mode == FileDialog::Mode::open) {
    dialog.multiple = SHELL_TRY(optional_flag(call, "multiple"));
    dialog.directory = SHELL_TRY(optional_flag(call, "directory"));
  }
  return dialog;
}

// The commands, named as pages name them. They run on the async runtime, where waiting for the
// user does not hold up the window.
namespace commands {

// The plain message always answers null once the user closes it. Ask and confirm answer the
// boolean the service returned.
Result<Json> message(const Call& call, App& app, MessageDialogButtons buttons) {
  auto dialog = SHELL_TRY(message_dialog_args(call, buttons));
  auto accepted = SHELL_TRY(service(app).show_and_wait(std::move(dialog)));
  if (buttons == MessageDialogButtons::ok) return Json(nullptr);
  return Json(accepted);
}

}  // namespace commands

Json path_json(const fs::path& path) { return path.string(); }

}  // namespace

// `recursive` matters only for directories picked in open mode. Save always grants a single file.
void grant_picked(PathGrants& grants, const std::vector<fs::path>& picked, FileDialog::Mode mode, bool recursive) {
  // The pick is granted where its links lead and also as the dialog answered it, so that the
  // page can use the answer itself: the scope checks a path in both forms.
  auto grant_both = [&](const fs::path& path, const fs::path& resolved, PathGrants::Reach reach) {
    // The form as given is granted only when it is absolute and tidies to something other than the
    // resolved target, which avoids a duplicate grant.
    if (path.is_absolute() && tidy_path(path) != resolved) grants.grant(tidy_path(path), reach);
    grants.grant(resolved, reach);
  };
  for (const fs::path& path : picked) {
    std::error_code error;
    if (mode == FileDialog::Mode::save) {
      // The file need not exist yet; an existing link is followed to where writing ends up.
      const fs::path target = fs::weakly_canonical(path, error);
      // When the path cannot be resolved, it receives no grant, and the dialog's answer is still
      // returned to the page.
      if (!error) grant_both(path, target, PathGrants::Reach::file);
      continue;
    }
    // `canonical` needs the path to exist, so a pick that no longer exists is skipped without a
    // grant.
    const fs::path resolved = fs::canonical(path, error);
    if (error) continue;
    // If the directory test itself fails, it reads as false and the path is granted as a single
    // file.
    if (!fs::is_directory(resolved, error)) {
      grant_both(path, resolved, PathGrants::Reach::file);
    } else {
      // Example: a picked folder with `recursive` true gets reach everything. Without it, the
      // reach is its entries.
      grant_both(path, resolved, recursive ? PathGrants::Reach::everything : PathGrants::Reach::entries);
    }
  }
}

namespace {
namespace commands {

// `recursive` is read here, not in `file_dialog_args`, because it only affects the grants.
Result<Json> open(const Call& call, App& app, PathGrants& grants) {
  auto dialog = SHELL_TRY(file_dialog_args(call, FileDialog::Mode::open));
  const bool recursive = SHELL_TRY(optional_flag(call, "recursive"));
  const bool multiple = dialog.multiple;
  auto picked = SHELL_TRY(service(app).pick_and_wait(std::move(dialog)));
  // A dialog with no pick answers null and grants nothing.
  if (!picked) return Json(nullptr);
  grant_picked(grants, *picked, FileDialog::Mode::open, recursive);
  // Without `multiple`, the answer is the first path as text. With it, the answer is always a
  // list, even for one pick.
  if (!multiple) return path_json(picked->front());
  Json list = Json::array();
  for (const fs::path& path : *picked) list.push_back(path_json(path));
  return list;
}

Result<Json> save(const Call& call, App& app, PathGrants& grants) {
  auto dialog = SHELL_TRY(file_dialog_args(call, FileDialog::Mode::save));
  auto picked = SHELL_TRY(service(app).pick_and_wait(std::move(dialog)));
  if (!picked) return Json(nullptr);
  // Only the first picked path is granted and returned.
  grant_picked(grants, {picked->front()}, FileDialog::Mode::save, false);
  return path_json(picked->front());
}

}  // namespace commands
}  // namespace

DialogPlugin::DialogPlugin() : Plugin(std::string(k_plugin_name)) {
  // Builds one command function per button set, so message, ask and confirm share
  // `commands::message`.
  auto message = [](MessageDialogButtons buttons) {
    return [buttons](const Call& call, App& app) { return commands::message(call, app, buttons); };
  };
  add_commands({
      command("message", RunsOn::runtime, message(MessageDialogButtons::ok)),
      command("ask", RunsOn::runtime, message(MessageDialogButtons::yes_no)),
      command("confirm", RunsOn::runtime, message(MessageDialogButtons::ok_cancel)),
      command("open", RunsOn::runtime,
              [this](const Call& call, App& app) { return commands::open(call, app, *grants_); }),
      command("save", RunsOn::runtime,
              [this](const Call& call, App& app) { return commands::save(call, app, *grants_); }),
  });
}

Result<void> DialogPlugin::start(App& app, const nlohmann::json*) {
  // The service gets the window backend and the package name.
  app.manage(DialogService(app.backend(), app.package_info().name));
  // The file plug-in reads through the same grants: the first to start makes them.
  app.manage(std::make_shared<PathGrants>());
  // `grants_` holds the shared pointer taken from the App's state, so the file plug-in and this
  // one see the same grants.
  grants_ = app.state<std::shared_ptr<PathGrants>>();
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<DialogPlugin>(); }

// Valid only after `DialogPlugin::start` has put a `DialogService` into the App's state.
DialogService& service(App& app) { return app.state<DialogService>(); }

}  // namespace shell::dialog
