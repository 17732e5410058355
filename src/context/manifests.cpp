/*
 * Builds the permission manifests in code from constant lists. Each entry of k_command_manifests
 * becomes a manifest with a "default" set and an allow/deny pair for each of its commands. The
 * opener manifest then gains a URL-scoped permission. The "fs" manifest is assembled by
 * fs_manifest from several pieces: per-command pairs, wider allows, command groupings, path-scope
 * permissions for the app folders and each base directory, and directory sets that join a grouping
 * with a scope. expand_manifests is the only function outside the anonymous namespace and returns
 * the finished table.
 */
#include "src/context/manifests.h"

#include <array>
#include <span>
#include <string_view>

#include "shell/core/runtime/path.h"

namespace pelsor {

namespace {

using shell::Json;
using shell::Permission;
using shell::PermissionManifest;
using shell::PermissionSet;
using Names = std::span<const std::string_view>;

// ---- manifests made of command permissions only -----------------------------------------------

// Default permission sets keep the order in which they are written here, which is not sorted.
constexpr std::string_view k_core_defaults[] = {"core:path:default",      "core:event:default", "core:window:default",
                                                "core:webview:default",   "core:app:default",   "core:image:default",
                                                "core:resources:default", "core:menu:default",  "core:tray:default"};

// Each name here yields "allow-" and "deny-" permissions whose stem replaces underscores with
// hyphens.
constexpr std::string_view k_app_commands[] = {"app_hide",
                                               "app_show",
                                               "bundle_type",
                                               "default_window_icon",
                                               "fetch_data_store_identifiers",
                                               "identifier",
                                               "name",
                                               "register_listener",
                                               "remove_data_store",
                                               "remove_listener",
                                               "set_app_theme",
                                               "set_dock_visibility",
                                               "shell_version",
                                               "version"};
// These are permission identifiers rather than commands, so each must equal "allow-" plus a
// command's stem. For example, "allow-shell-version" comes from "shell_version" above.
constexpr std::string_view k_app_defaults[] = {"allow-version",        "allow-name",        "allow-shell-version",
                                               "allow-identifier",     "allow-bundle-type", "allow-register-listener",
                                               "allow-remove-listener"};

constexpr std::string_view k_event_commands[] = {"emit", "emit_to", "listen", "unlisten"};
// Every event command is allowed by default.
constexpr std::string_view k_event_defaults[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

constexpr std::string_view k_image_commands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view k_image_defaults[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                                 "allow-size"};

constexpr std::string_view k_menu_commands[] = {"append",
                                                "create_default",
                                                "get",
                                                "insert",
                                                "is_checked",
                                                "is_enabled",
                                                "items",
                                                "new",
                                                "popup",
                                                "prepend",
                                                "remove",
                                                "remove_at",
                                                "set_accelerator",
                                                "set_as_app_menu",
                                                "set_as_help_menu_for_nsapp",
                                                "set_as_window_menu",
                                                "set_as_windows_menu_for_nsapp",
                                                "set_checked",
                                                "set_enabled",
                                                "set_icon",
                                                "set_text",
                                                "text"};
// All 22 menu commands have their allow permission in the default set, though in a different order
// from the command list.
constexpr std::string_view k_menu_defaults[] = {"allow-new",
                                                "allow-append",
                                                "allow-prepend",
                                                "allow-insert",
                                                "allow-remove",
                                                "allow-remove-at",
                                                "allow-items",
                                                "allow-get",
                                                "allow-popup",
                                                "allow-create-default",
                                                "allow-set-as-app-menu",
                                                "allow-set-as-window-menu",
                                                "allow-text",
                                                "allow-set-text",
                                                "allow-is-enabled",
                                                "allow-set-enabled",
                                                "allow-set-accelerator",
                                                "allow-set-as-windows-menu-for-nsapp",
                                                "allow-set-as-help-menu-for-nsapp",
                                                "allow-is-checked",
                                                "allow-set-checked",
                                                "allow-set-icon"};

constexpr std::string_view k_path_commands[] = {"basename", "dirname",   "extname", "is_absolute",
                                                "join",     "normalize", "resolve", "resolve_directory"};
// The default set covers all eight path commands.
constexpr std::string_view k_path_defaults[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

constexpr std::string_view k_resources_commands[] = {"close"};
constexpr std::string_view k_resources_defaults[] = {"allow-close"};

constexpr std::string_view k_tray_commands[] = {"get_by_id",
                                                "new",
                                                "remove_by_id",
                                                "set_icon",
                                                "set_icon_as_template",
                                                "set_menu",
                                                "set_show_menu_on_left_click",
                                                "set_temp_dir_path",
                                                "set_title",
                                                "set_tooltip",
                                                "set_visible"};
constexpr std::string_view k_tray_defaults[] = {"allow-new",
                                                "allow-get-by-id",
                                                "allow-remove-by-id",
                                                "allow-set-icon",
                                                "allow-set-menu",
                                                "allow-set-tooltip",
                                                "allow-set-title",
                                                "allow-set-visible",
                                                "allow-set-temp-dir-path",
                                                "allow-set-icon-as-template",
                                                "allow-set-show-menu-on-left-click"};

constexpr std::string_view k_webview_commands[] = {"clear_all_browsing_data",
                                                   "create_webview",
                                                   "create_webview_window",
                                                   "get_all_webviews",
                                                   "internal_toggle_devtools",
                                                   "print",
                                                   "reparent",
                                                   "set_webview_auto_resize",
                                                   "set_webview_background_color",
                                                   "set_webview_focus",
                                                   "set_webview_position",
                                                   "set_webview_size",
                                                   "set_webview_zoom",
                                                   "webview_close",
                                                   "webview_hide",
                                                   "webview_position",
                                                   "webview_show",
                                                   "webview_size"};
// By default only these four of the webview commands are allowed. The others need a capability to
// grant them.
constexpr std::string_view k_webview_defaults[] = {"allow-get-all-webviews", "allow-webview-position",
                                                   "allow-webview-size", "allow-internal-toggle-devtools"};

constexpr std::string_view k_window_commands[] = {"available_monitors",
                                                  "center",
                                                  "close",
                                                  "create",
                                                  "current_monitor",
                                                  "cursor_position",
                                                  "destroy",
                                                  "get_all_windows",
                                                  "hide",
                                                  "inner_position",
                                                  "inner_size",
                                                  "internal_toggle_maximize",
                                                  "is_always_on_top",
                                                  "is_closable",
                                                  "is_decorated",
                                                  "is_enabled",
                                                  "is_focused",
                                                  "is_fullscreen",
                                                  "is_maximizable",
                                                  "is_maximized",
                                                  "is_minimizable",
                                                  "is_minimized",
                                                  "is_resizable",
                                                  "is_visible",
                                                  "maximize",
                                                  "minimize",
                                                  "monitor_from_point",
                                                  "outer_position",
                                                  "outer_size",
                                                  "primary_monitor",
                                                  "request_user_attention",
                                                  "scale_factor",
                                                  "set_always_on_bottom",
                                                  "set_always_on_top",
                                                  "set_background_color",
                                                  "set_badge_count",
                                                  "set_badge_label",
                                                  "set_closable",
                                                  "set_content_protected",
                                                  "set_cursor_grab",
                                                  "set_cursor_icon",
                                                  "set_cursor_position",
                                                  "set_cursor_visible",
                                                  "set_decorations",
                                                  "set_effects",
                                                  "set_enabled",
                                                  "set_focus",
                                                  "set_focusable",
                                                  "set_fullscreen",
                                                  "set_icon",
                                                  "set_ignore_cursor_events",
                                                  "set_max_size",
                                                  "set_maximizable",
                                                  "set_min_size",
                                                  "set_minimizable",
                                                  "set_overlay_icon",
                                                  "set_position",
                                                  "set_progress_bar",
                                                  "set_resizable",
                                                  "set_shadow",
                                                  "set_simple_fullscreen",
                                                  "set_size",
                                                  "set_size_constraints",
                                                  "set_skip_taskbar",
                                                  "set_theme",
                                                  "set_title",
                                                  "set_title_bar_style",
                                                  "set_visible_on_all_workspaces",
                                                  "show",
                                                  "start_dragging",
                                                  "start_resize_dragging",
                                                  "theme",
                                                  "title",
                                                  "toggle_maximize",
                                                  "unmaximize",
                                                  "unminimize"};
// The window defaults hold only queries plus "allow-internal-toggle-maximize"; no setter is among
// them.
constexpr std::string_view k_window_defaults[] = {"allow-get-all-windows",    "allow-scale-factor",
                                                  "allow-inner-position",     "allow-outer-position",
                                                  "allow-inner-size",         "allow-outer-size",
                                                  "allow-is-fullscreen",      "allow-is-minimized",
                                                  "allow-is-maximized",       "allow-is-focused",
                                                  "allow-is-decorated",       "allow-is-resizable",
                                                  "allow-is-maximizable",     "allow-is-minimizable",
                                                  "allow-is-closable",        "allow-is-visible",
                                                  "allow-is-enabled",         "allow-title",
                                                  "allow-current-monitor",    "allow-primary-monitor",
                                                  "allow-monitor-from-point", "allow-available-monitors",
                                                  "allow-cursor-position",    "allow-theme",
                                                  "allow-is-always-on-top",   "allow-internal-toggle-maximize"};

constexpr std::string_view k_deep_link_commands[] = {"get_current", "is_registered", "register", "unregister"};
// Of the four deep-link commands, only "get_current" is allowed by default.
constexpr std::string_view k_deep_link_defaults[] = {"allow-get-current"};

constexpr std::string_view k_dialog_commands[] = {"ask", "confirm", "message", "open", "save"};
constexpr std::string_view k_dialog_defaults[] = {"allow-ask", "allow-confirm", "allow-message", "allow-save",
                                                  "allow-open"};

constexpr std::string_view k_log_commands[] = {"log"};
constexpr std::string_view k_log_defaults[] = {"allow-log"};

constexpr std::string_view k_opener_commands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// "allow-default-urls" matches no command here. expand_manifests adds it as a scope-only
// permission built from k_opener_default_urls.
constexpr std::string_view k_opener_defaults[] = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
// The addresses the opener may open unless a capability says otherwise.
constexpr std::string_view k_opener_default_urls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

constexpr std::string_view k_os_commands[] = {"arch",   "exe_extension", "family",   "hostname",
                                              "locale", "os_type",       "platform", "version"};
constexpr std::string_view k_os_defaults[] = {"allow-arch",    "allow-exe-extension", "allow-family", "allow-locale",
                                              "allow-os-type", "allow-platform",      "allow-version"};

constexpr std::string_view k_process_commands[] = {"exit", "restart"};
constexpr std::string_view k_process_defaults[] = {"allow-exit", "allow-restart"};

constexpr std::string_view k_shell_commands[] = {"execute", "kill", "open", "spawn", "stdin_write"};
// Of the shell commands, only "open" is allowed by default.
constexpr std::string_view k_shell_defaults[] = {"allow-open"};

constexpr std::string_view k_sql_commands[] = {"close", "execute", "load", "select"};
// "execute" is left out of the SQL defaults; its allow permission still exists for capabilities to
// grant.
constexpr std::string_view k_sql_defaults[] = {"allow-close", "allow-load", "allow-select"};

constexpr std::string_view k_updater_commands[] = {"check", "download", "download_and_install", "install"};
constexpr std::string_view k_updater_defaults[] = {"allow-check", "allow-download", "allow-install",
                                                   "allow-download-and-install"};

constexpr std::string_view k_window_state_commands[] = {"filename", "restore_state", "save_window_state"};
constexpr std::string_view k_window_state_defaults[] = {"allow-filename", "allow-restore-state",
                                                        "allow-save-window-state"};

// One manifest in the table: its name, the commands that get an allow/deny pair each, and the
// identifiers of its "default" set.
struct CommandManifest {
  std::string_view name;
  Names commands;
  Names defaults;
};

// The "core" entry has no commands, so it gets no allow/deny permissions of its own. Its default
// set names, for each core manifest, that manifest's name followed by ":default".
constexpr CommandManifest k_command_manifests[] = {
    {"core", {}, k_core_defaults},
    {"core:app", k_app_commands, k_app_defaults},
    {"core:event", k_event_commands, k_event_defaults},
    {"core:image", k_image_commands, k_image_defaults},
    {"core:menu", k_menu_commands, k_menu_defaults},
    {"core:path", k_path_commands, k_path_defaults},
    {"core:resources", k_resources_commands, k_resources_defaults},
    {"core:tray", k_tray_commands, k_tray_defaults},
    {"core:webview", k_webview_commands, k_webview_defaults},
    {"core:window", k_window_commands, k_window_defaults},
    {"deep-link", k_deep_link_commands, k_deep_link_defaults},
    {"dialog", k_dialog_commands, k_dialog_defaults},
    {"log", k_log_commands, k_log_defaults},
    {"opener", k_opener_commands, k_opener_defaults},
    {"os", k_os_commands, k_os_defaults},
    {"process", k_process_commands, k_process_defaults},
    {"shell", k_shell_commands, k_shell_defaults},
    {"sql", k_sql_commands, k_sql_defaults},
    {"updater", k_updater_commands, k_updater_defaults},
    {"window-state", k_window_state_commands, k_window_state_defaults},
};

// ---- the file-access manifest -----------------------------------------------------------------

constexpr std::string_view k_fs_commands[] = {"copy_file",
                                              "create",
                                              "exists",
                                              "fstat",
                                              "ftruncate",
                                              "lstat",
                                              "mkdir",
                                              "open",
                                              "read",
                                              "read_dir",
                                              "read_file",
                                              "read_text_file",
                                              "read_text_file_lines",
                                              "read_text_file_lines_next",
                                              "remove",
                                              "rename",
                                              "seek",
                                              "size",
                                              "stat",
                                              "truncate",
                                              "unwatch",
                                              "watch",
                                              "write",
                                              "write_file",
                                              "write_text_file"};

// A permission identifier and the commands it allows.
struct Grouping {
  std::string_view identifier;
  Names commands;
};

// "allow-" permissions that allow more than their own command.
constexpr std::string_view k_fs_read_lines[] = {"read_text_file_lines", "read_text_file_lines_next"};
// Besides its own command, "allow-write-file" also allows "open" and "write".
constexpr std::string_view k_fs_write_file[] = {"write_file", "open", "write"};
// These replace the command lists of permissions that add_command_permissions already made. Each
// identifier must therefore equal "allow-" plus the stem of a command in k_fs_commands.
constexpr Grouping k_fs_wider_allows[] = {
    {"allow-read-text-file-lines", k_fs_read_lines},
    {"allow-write-file", k_fs_write_file},
};

// "scope-app-index" and "scope-app-recursive" stand here as command names on purpose: the
// commands of these two permissions are named after the scopes they go with.
constexpr std::string_view k_fs_create_app_dirs[] = {"mkdir", "scope-app-index"};
// Besides every read command, "read-all" includes "watch" and "unwatch", but not "size".
constexpr std::string_view k_fs_read_all[] = {"read_dir",
                                              "read_file",
                                              "read",
                                              "open",
                                              "read_text_file",
                                              "read_text_file_lines",
                                              "read_text_file_lines_next",
                                              "seek",
                                              "stat",
                                              "lstat",
                                              "fstat",
                                              "exists",
                                              "watch",
                                              "unwatch"};
// "scope-app-recursive" is the last member, so this grouping also lists the recursive app scope
// among its commands.
constexpr std::string_view k_fs_read_app_dirs[] = {
    "read_dir", "read_file",          "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
    "exists",   "scope-app-recursive"};
constexpr std::string_view k_fs_read_dirs[] = {"read_dir", "stat", "lstat", "fstat", "exists"};
constexpr std::string_view k_fs_read_files[] = {
    "read_file", "read",  "open",  "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "seek",
    "stat",      "lstat", "fstat", "exists"};
// "read-meta" is the only grouping that allows "size".
constexpr std::string_view k_fs_read_meta[] = {"read_dir", "stat", "lstat", "fstat", "exists", "size"};
// "write-all" is "write-files" plus "mkdir".
constexpr std::string_view k_fs_write_all[] = {"mkdir",    "create",    "copy_file", "remove",     "rename",
                                               "truncate", "ftruncate", "write",     "write_file", "write_text_file"};
constexpr std::string_view k_fs_write_files[] = {"create",    "copy_file", "remove",     "rename",         "truncate",
                                                 "ftruncate", "write",     "write_file", "write_text_file"};
// Each of these becomes a permission that allows its commands and denies none.
constexpr Grouping k_fs_groupings[] = {
    {"create-app-specific-dirs", k_fs_create_app_dirs},
    {"read-all", k_fs_read_all},
    {"read-app-specific-dirs-recursive", k_fs_read_app_dirs},
    {"read-dirs", k_fs_read_dirs},
    {"read-files", k_fs_read_files},
    {"read-meta", k_fs_read_meta},
    {"write-all", k_fs_write_all},
    {"write-files", k_fs_write_files},
};

// The application's own folders, granted together under the stem "app".
constexpr auto k_fs_app_group = [] {
  // For each entry of k_app_directories, this picks the variable of the base directory it indexes,
  // so the app scopes cover those folders together.
  std::array<std::string_view, shell::k_app_directories.size()> variables{};
  for (std::size_t i = 0; i < variables.size(); ++i) {
    variables[i] = shell::k_base_directories[static_cast<std::size_t>(shell::k_app_directories[i])].variable;
  }
  return variables;
}();
// The stem that names the app group's scope permissions and directory sets.
constexpr std::string_view k_fs_app_stem = "app";

// The three scope forms: the folder alone, or the folder with what lies directly inside it or at
// any depth below it.
struct ScopeForm {
  // Appended to "scope-<stem>" to form the permission identifier.
  std::string_view identifier_suffix;
  // Appended to each folder as a second path entry. When it is empty, the folder's own entry is
  // the only one.
  std::string_view path_suffix;  // empty: the folder alone
};
constexpr ScopeForm k_fs_scope_forms[] = {{"", "/*"}, {"-index", ""}, {"-recursive", "/**"}};

// These permissions carry no commands and no scope. "scope" appears only here, while the two
// "deny-webview-data" ones are named by the "deny-default" set.
constexpr std::string_view k_fs_empty_permissions[] = {"scope", "deny-webview-data-linux", "deny-webview-data-windows"};

// Directory sets: "allow-" + stem + "-" + suffix pairs a grouping permission with a scope form.
struct DirectorySuffix {
  // The part after "allow-<stem>-" in the set's identifier.
  std::string_view suffix;
  // The grouping permission the set includes.
  std::string_view grouping;
  // Selects the scope permission "scope-<stem><scope_suffix>".
  std::string_view scope_suffix;
};
// For the stem "app", for example, "allow-app-meta" holds "read-meta" and "scope-app-index", while
// "allow-app-read" holds "read-all" and "scope-app".
constexpr DirectorySuffix k_fs_directory_suffixes[] = {
    {"meta", "read-meta", "-index"}, {"meta-recursive", "read-meta", "-recursive"},
    {"read", "read-all", ""},        {"read-recursive", "read-all", "-recursive"},
    {"write", "write-all", ""},      {"write-recursive", "write-all", "-recursive"},
};

constexpr std::string_view k_fs_deny_default_members[] = {"deny-webview-data-linux", "deny-webview-data-windows"};
// "deny-default" is a permission set made at the end of fs_manifest, not a permission.
constexpr std::string_view k_fs_defaults[] = {"create-app-specific-dirs", "read-app-specific-dirs-recursive",
                                              "deny-default"};

// ---- the rules --------------------------------------------------------------------------------

std::vector<std::string> texts(Names names) { return {names.begin(), names.end()}; }

// Every manifest's default set has the identifier "default" and an empty description. Its members
// keep the order of the given list.
PermissionSet default_set(Names members) {
  return PermissionSet{.identifier = "default", .description = "", .permissions = texts(members)};
}

// The identifier stem of a command: "set_app_theme" gives "set-app-theme".
std::string stem(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// Builds a permission with no scope entries. add_scope_permission and expand_manifests set
// scope.allow afterwards where needed.
Permission record(std::string identifier, std::vector<std::string> allow, std::vector<std::string> deny) {
  return Permission{
      .identifier = std::move(identifier), .allow_commands = std::move(allow), .deny_commands = std::move(deny)};
}

// Every command gets "allow-<stem>", which allows it, and "deny-<stem>", which denies it.
void add_command_permissions(PermissionManifest& manifest, Names commands) {
  for (std::string_view command : commands) {
    Permission allow = record("allow-" + stem(command), {std::string(command)}, {});
    Permission deny = record("deny-" + stem(command), {}, {std::string(command)});
    manifest.permissions.emplace(allow.identifier, allow);
    manifest.permissions.emplace(deny.identifier, deny);
  }
}

Json scope_entry(std::string_view member, std::string_view value) {
  return Json::object({{std::string(member), std::string(value)}});
}

// Each folder adds its own path entry, then a suffixed entry when path_suffix is not empty. So n
// folders give n or 2n entries, all allowed and none denied.
void add_scope_permission(PermissionManifest& manifest, std::string identifier, Names folders,
                          std::string_view path_suffix) {
  std::vector<Json> entries;
  for (std::string_view folder : folders) {
    entries.push_back(scope_entry("path", folder));
    if (!path_suffix.empty()) entries.push_back(scope_entry("path", std::string(folder) + std::string(path_suffix)));
  }
  Permission p = record(identifier, {}, {});
  p.scope.allow = std::move(entries);
  // identifier was copied into the record at 615 before being moved into the key here.
  manifest.permissions.emplace(std::move(identifier), std::move(p));
}

// This drops the first character and lowers ASCII capitals, so a variable spelled "$APPCONFIG"
// would give "appconfig". The variable must not be empty, since substr(1) on an empty view throws
// std::out_of_range.
std::string lower(std::string_view variable) {
  std::string out(variable.substr(1));  // without the "$"
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The steps run in a fixed order. The per-command pairs are made first so the wider allows can
// overwrite two of them through at(). Next come the groupings and the scope permissions for "app"
// and for each base directory. The directory sets come last, because they name the groupings and
// scopes by identifier.
PermissionManifest fs_manifest() {
  PermissionManifest fs;
  fs.default_permission = default_set(k_fs_defaults);

  add_command_permissions(fs, k_fs_commands);
  for (const Grouping& g : k_fs_wider_allows)
    fs.permissions.at(std::string(g.identifier)).allow_commands = texts(g.commands);
  for (const Grouping& g : k_fs_groupings) {
    fs.permissions.emplace(std::string(g.identifier), record(std::string(g.identifier), texts(g.commands), {}));
  }

  // "app" leads the stems so that the app group also receives the six directory sets.
  std::vector<std::string> stems{std::string(k_fs_app_stem)};
  for (const ScopeForm& form : k_fs_scope_forms) {
    add_scope_permission(fs, "scope-" + std::string(k_fs_app_stem) + std::string(form.identifier_suffix),
                         k_fs_app_group, form.path_suffix);
  }
  // Every base directory gets its own three scope permissions, named after its lowered variable,
  // and its stem is added for the directory sets.
  for (const shell::BaseDirectorySpelling& base : shell::k_base_directories) {
    const std::string_view variable = base.variable;
    const std::string s = lower(variable);
    stems.push_back(s);
    // A one-element array lets a single folder pass as the span add_scope_permission takes.
    const std::string_view one[] = {variable};
    for (const ScopeForm& form : k_fs_scope_forms) {
      add_scope_permission(fs, "scope-" + s + std::string(form.identifier_suffix), one, form.path_suffix);
    }
  }
  for (std::string_view empty : k_fs_empty_permissions) {
    fs.permissions.emplace(std::string(empty), record(std::string(empty), {}, {}));
  }

  // Each stem gets one set per entry of k_fs_directory_suffixes. With n base directories plus
  // "app", that makes 6 × (n + 1) sets.
  for (const std::string& s : stems) {
    for (const DirectorySuffix& d : k_fs_directory_suffixes) {
      std::string identifier = "allow-" + s + "-" + std::string(d.suffix);
      fs.permission_sets.emplace(
          identifier,
          PermissionSet{.identifier = identifier,
                        .description = "",
                        .permissions = {std::string(d.grouping), "scope-" + s + std::string(d.scope_suffix)}});
    }
  }
  // Groups the two webview-data deny permissions, which carry no commands or scope of their own,
  // so the fs default set can name them in one entry.
  fs.permission_sets.emplace(
      "deny-default",
      PermissionSet{.identifier = "deny-default", .description = "", .permissions = texts(k_fs_deny_default_members)});
  return fs;
}

}  // namespace

shell::ManifestTable expand_manifests() {
  shell::ManifestTable table;
  for (const CommandManifest& m : k_command_manifests) {
    PermissionManifest manifest;
    manifest.default_permission = default_set(m.defaults);
    add_command_permissions(manifest, m.commands);
    table.emplace(std::string(m.name), std::move(manifest));
  }

  std::vector<Json> urls;
  for (std::string_view url : k_opener_default_urls) urls.push_back(scope_entry("url", url));
  // "allow-default-urls" allows and denies no command. It grants only the four URL patterns as
  // scope entries keyed "url".
  Permission default_urls = record("allow-default-urls", {}, {});
  default_urls.scope.allow = std::move(urls);
  table.at("opener").permissions.emplace(default_urls.identifier, std::move(default_urls));

  table.emplace("fs", fs_manifest());
  return table;
}

}  // namespace pelsor
