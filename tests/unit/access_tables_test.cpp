// The capability, the manifests and the command-access tables the application context holds,
// checked against the counts and orders they must have and against the rule they come from.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shell/core/access/access.h"
#include "shell/core/access/resolve.h"
#include "src/context/create_context.h"
#include "src/context/manifests.h"

namespace {

using shell::Json;
using shell::Origin;
using Kind = shell::ExecutionContext::Kind;

const shell::Context& context() {
  // Built once on first use and shared by every test here, so tests must only read it; the test
  // that changes the tables makes a context of its own.
  static const shell::Context c = pelsor::create_context();
  return c;
}
const shell::RuntimeAuthority& authority() { return context().runtime_authority; }
// at(0) throws when the list is empty; the first test asserts there is exactly one.
const shell::Capability& capability() { return context().config.app.security.capabilities.at(0); }

// The keys come in the container's own iteration order, so comparing these vectors checks order as
// well as content.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Builds scope entries shaped as the manifests hold them: paths({"$DOWNLOAD"}) gives [{"path":
// "$DOWNLOAD"}], and opener's entries use the member "url".
std::vector<Json> paths(std::initializer_list<const char*> texts, const char* member = "path") {
  std::vector<Json> out;
  for (const char* t : texts) out.push_back(Json::object({{member, t}}));
  return out;
}

// ---- the capability ---------------------------------------------------------------------------

TEST(Capability, IsTheOneMainCapability) {
  const auto& all = context().config.app.security.capabilities;
  ASSERT_EQ(all.size(), 1u);
  const auto& c = all[0];
  EXPECT_EQ(c.identifier, "main");
  EXPECT_EQ(c.description, "");
  // Asserted rather than expected, because the next line dereferences the optional.
  ASSERT_TRUE(c.remote);
  EXPECT_EQ(c.remote->urls, std::vector<std::string>{"http://localhost:*"});
  EXPECT_TRUE(c.local);
  EXPECT_EQ(c.windows, std::vector<std::string>{"*"});
  EXPECT_TRUE(c.webviews.empty());
  EXPECT_FALSE(c.platforms);

  const std::vector<std::string> expected = {"core:path:default",
                                             "core:event:default",
                                             "core:window:default",
                                             "core:app:default",
                                             "core:resources:default",
                                             "core:menu:default",
                                             "core:tray:default",
                                             "process:allow-restart",
                                             "opener:default",
                                             "deep-link:default",
                                             "dialog:default",
                                             "sql:allow-load",
                                             "sql:allow-execute",
                                             "sql:allow-select",
                                             "sql:allow-close",
                                             "os:allow-platform",
                                             "os:allow-os-type",
                                             "os:allow-arch",
                                             "shell:allow-open",
                                             "fs:default",
                                             "fs:allow-download-write-recursive",
                                             "fs:allow-app-read-recursive",
                                             "fs:allow-app-write-recursive",
                                             "fs:allow-appcache-read-recursive",
                                             "fs:allow-appcache-write-recursive",
                                             "fs:write-all",
                                             "fs:read-all",
                                             "fs:scope",
                                             "updater:default"};
  // Asserted first, so the loop's c.permissions[i] stays in range for all 29 expected names.
  ASSERT_EQ(c.permissions.size(), 29u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.permissions[i].identifier.text(), expected[i]);
    // Only index 27, fs:scope, carries a scope written inline in the capability; every other entry
    // is a bare identifier.
    EXPECT_EQ(c.permissions[i].scope.has_value(), i == 27) << expected[i];
  }
  // The identifier splits at its last colon: "core:path:default" gives prefix "core:path" and base
  // "default", and "fs:scope" gives "fs" and "scope".
  EXPECT_EQ(c.permissions[0].identifier.prefix(), "core:path");
  EXPECT_EQ(c.permissions[0].identifier.base(), "default");
  EXPECT_EQ(c.permissions[27].identifier.prefix(), "fs");
  EXPECT_EQ(c.permissions[27].identifier.base(), "scope");
  const auto& scope = *c.permissions[27].scope;
  ASSERT_TRUE(scope.allow);
  EXPECT_EQ(*scope.allow, paths({"$APPDATA/*", "$DOWNLOAD/*"}));
  EXPECT_FALSE(scope.deny);  // absent, which is not an empty list
}

// ---- the manifests ----------------------------------------------------------------------------

TEST(Manifests, TwentyOneManifestsWithTheirCounts) {
  struct Row {
    const char* name;
    std::size_t records;
    std::size_t sets;
    std::size_t defaults;
  };
  // Rows follow the order the manifests iterate in, which here is the byte order of their names:
  // "core" before "core:app", "window-state" last. The "core" manifest has no records; its nine
  // defaults are other manifests' default sets.
  const Row rows[] = {
      {"core", 0, 0, 9},
      {"core:app", 28, 0, 7},
      {"core:event", 8, 0, 4},
      {"core:image", 10, 0, 5},
      {"core:menu", 44, 0, 22},
      {"core:path", 16, 0, 8},
      {"core:resources", 2, 0, 1},
      {"core:tray", 22, 0, 11},
      {"core:webview", 36, 0, 4},
      {"core:window", 152, 0, 26},
      {"deep-link", 8, 0, 1},
      {"dialog", 10, 0, 5},
      {"fs", 136, 151, 3},
      {"log", 2, 0, 1},
      {"opener", 7, 0, 3},
      {"os", 16, 0, 7},
      {"process", 4, 0, 2},
      {"shell", 10, 0, 1},
      {"sql", 8, 0, 3},
      {"updater", 8, 0, 4},
      {"window-state", 6, 0, 3},
  };
  const auto& manifests = authority().manifests;
  ASSERT_EQ(manifests.size(), 21u);
  std::size_t records = 0, sets = 0, i = 0;
  // i pairs each manifest with its row; the size assertion above keeps rows[i] in bounds.
  for (const auto& [name, m] : manifests) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name, rows[i].name);
    EXPECT_EQ(m.permissions.size(), rows[i].records);
    EXPECT_EQ(m.permission_sets.size(), rows[i].sets);
    ASSERT_TRUE(m.default_permission);
    EXPECT_EQ(m.default_permission->identifier, "default");
    EXPECT_EQ(m.default_permission->description, "");
    EXPECT_EQ(m.default_permission->permissions.size(), rows[i].defaults);
    EXPECT_FALSE(m.global_scope_schema);
    // "default" lives only in default_permission, never as a record or set of that name.
    EXPECT_FALSE(m.permissions.contains("default"));
    EXPECT_FALSE(m.permission_sets.contains("default"));
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description || p.platforms || p.version || p.scope.deny) << id;
      // A name is either a record or a set, never both, so looking an identifier up cannot find
      // two meanings.
      EXPECT_FALSE(m.permission_sets.contains(id)) << id;
      // A record grants or denies commands, not both; allow-set-app-theme and deny-set-app-theme
      // below show the split.
      EXPECT_FALSE(!p.allow_commands.empty() && !p.deny_commands.empty()) << id;
    }
    for (const auto& [id, s] : m.permission_sets) {
      EXPECT_EQ(id, s.identifier);
      EXPECT_EQ(s.description, "");
    }
    records += m.permissions.size();
    sets += m.permission_sets.size();
    ++i;
  }
  // 533 is the sum of the records column; all 151 sets belong to fs.
  EXPECT_EQ(records, 533u);
  EXPECT_EQ(sets, 151u);
}

TEST(Manifests, TheNamingRuleAndItsOrder) {
  const auto& manifests = authority().manifests;
  const auto& app = manifests.at("core:app");
  // The rule: drop "allow-" or "deny-" and turn hyphens into underscores, so allow-set-app-theme
  // names the command set_app_theme.
  EXPECT_EQ(app.permissions.at("allow-set-app-theme").allow_commands, std::vector<std::string>{"set_app_theme"});
  EXPECT_TRUE(app.permissions.at("allow-set-app-theme").deny_commands.empty());
  EXPECT_EQ(app.permissions.at("deny-set-app-theme").deny_commands, std::vector<std::string>{"set_app_theme"});
  EXPECT_TRUE(app.permissions.at("deny-set-app-theme").allow_commands.empty());
  EXPECT_EQ(manifests.at("core:menu").permissions.at("allow-set-as-windows-menu-for-nsapp").allow_commands,
            std::vector<std::string>{"set_as_windows_menu_for_nsapp"});

  // Every "allow-" record comes before every "deny-" record; a name before its extensions.
  for (const auto& name : {"core:app", "core:window", "sql", "os"}) {
    // first_deny is end() when no name starts with "deny-", and then the second check has nothing
    // to test.
    auto ids = keys_of(manifests.at(name).permissions);
    auto first_deny = std::find_if(ids.begin(), ids.end(), [](auto& id) { return id.starts_with("deny-"); });
    EXPECT_TRUE(std::all_of(ids.begin(), first_deny, [](auto& id) { return id.starts_with("allow-"); })) << name;
    EXPECT_TRUE(std::all_of(first_deny, ids.end(), [](auto& id) { return id.starts_with("deny-"); })) << name;
  }
  // The shorter name comes before its extension: allow-emit, then allow-emit-to.
  auto event = keys_of(manifests.at("core:event").permissions);
  EXPECT_EQ(event, (std::vector<std::string>{"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten",
                                             "deny-emit", "deny-emit-to", "deny-listen", "deny-unlisten"}));
  auto tray = keys_of(manifests.at("core:tray").permissions);
  // The extended name must follow the base name directly.
  auto icon = std::find(tray.begin(), tray.end(), "allow-set-icon");
  ASSERT_NE(icon, tray.end());
  EXPECT_EQ(*(icon + 1), "allow-set-icon-as-template");

  // Default sets keep their written order.
  EXPECT_EQ(manifests.at("core:path").default_permission->permissions.front(), "allow-resolve-directory");
  EXPECT_EQ(manifests.at("core:app").default_permission->permissions.front(), "allow-version");
  EXPECT_EQ(manifests.at("dialog").default_permission->permissions,
            (std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(manifests.at("updater").default_permission->permissions,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  EXPECT_EQ(manifests.at("core").default_permission->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  // The window defaults grant internal_toggle_maximize but not toggle_maximize, which the refusal
  // cases below expect to be turned away.
  const auto& window_defaults = manifests.at("core:window").default_permission->permissions;
  EXPECT_NE(std::find(window_defaults.begin(), window_defaults.end(), "allow-internal-toggle-maximize"),
            window_defaults.end());
  EXPECT_EQ(std::find(window_defaults.begin(), window_defaults.end(), "allow-toggle-maximize"), window_defaults.end());

  // opener's allow-default-urls grants no command; it carries only a scope whose entries use the
  // member "url".
  const auto& urls = manifests.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allow_commands.empty() && urls.deny_commands.empty());
  ASSERT_TRUE(urls.scope.allow);
  EXPECT_EQ(*urls.scope.allow, paths({"mailto:*", "tel:*", "http://*", "https://*"}, "url"));
}

TEST(Manifests, FileAccessPermissions) {
  // deny-default is not a record here but a set, checked in FileAccessSets.
  const auto& fs = authority().manifests.at("fs");
  EXPECT_EQ(fs.default_permission->permissions,
            (std::vector<std::string>{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
  // allow-app-read-recursive, which the capability names, is a set, not a record.
  for (const char* id : {"default", "deny-default", "allow-app-read-recursive"}) {
    EXPECT_FALSE(fs.permissions.contains(id)) << id;
  }
  using V = std::vector<std::string>;
  const auto& p = fs.permissions;
  // Records do not mirror each other: allow-read-text-file-lines also grants the _next command,
  // and allow-write-file also grants open and write, while the deny- records name only the one
  // command.
  EXPECT_EQ(p.at("allow-read-text-file-lines").allow_commands,
            (V{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(p.at("allow-write-file").allow_commands, (V{"write_file", "open", "write"}));
  EXPECT_EQ(p.at("deny-read-text-file-lines").deny_commands, (V{"read_text_file_lines"}));
  EXPECT_EQ(p.at("deny-write-file").deny_commands, (V{"write_file"}));
  EXPECT_EQ(p.at("allow-read-text-file-lines-next").allow_commands, (V{"read_text_file_lines_next"}));

  // read-all groups 14 commands, and size is not one of them, so plugin:fs|size gets no key in the
  // allowed table.
  const auto& read_all = p.at("read-all").allow_commands;
  EXPECT_EQ(read_all.size(), 14u);
  EXPECT_EQ(std::find(read_all.begin(), read_all.end(), "size"), read_all.end());
  // write-all is mkdir followed by write-files' commands, in order.
  V write_all = p.at("write-files").allow_commands;
  write_all.insert(write_all.begin(), "mkdir");
  EXPECT_EQ(p.at("write-all").allow_commands, write_all);
  // scope-app-index sits in a command list, which is why "plugin:fs|scope-app-index" appears as a
  // key of the allowed table.
  EXPECT_EQ(p.at("create-app-specific-dirs").allow_commands, (V{"mkdir", "scope-app-index"}));

  std::size_t commands = 0, groupings = 0, scopes = 0, empties = 0, scope_entries = 0;
  // Each record falls in one class. Scope records carry no commands. An allow- or deny- record
  // with commands is a command record, and any other record with commands is a grouping. Whatever
  // has nothing is empty.
  for (const auto& [id, record] : p) {
    if (record.scope.allow) {
      ++scopes;
      EXPECT_TRUE(record.allow_commands.empty() && record.deny_commands.empty()) << id;
      EXPECT_FALSE(record.scope.allow->empty()) << id;
      scope_entries += record.scope.allow->size();
    } else if (id.starts_with("allow-") || id.starts_with("deny-")) {
      (record.allow_commands.empty() && record.deny_commands.empty() ? empties : commands) += 1;
    } else {
      (record.allow_commands.empty() ? empties : groupings) += 1;
    }
  }
  // 50 + 8 + 75 + 3 = 136, the fs records count in the manifest table. The three empties are the
  // records checked at the end of this test.
  EXPECT_EQ(commands, 50u);
  EXPECT_EQ(groupings, 8u);
  EXPECT_EQ(scopes, 75u);
  // The 75 scope records hold 145 entries between them.
  EXPECT_EQ(scope_entries, 145u);
  EXPECT_EQ(empties, 3u);

  EXPECT_EQ(*p.at("scope-download").scope.allow, paths({"$DOWNLOAD", "$DOWNLOAD/*"}));
  EXPECT_EQ(*p.at("scope-download-index").scope.allow, paths({"$DOWNLOAD"}));
  EXPECT_EQ(*p.at("scope-applocaldata-recursive").scope.allow, paths({"$APPLOCALDATA", "$APPLOCALDATA/**"}));
  // The app scopes cover the five app folders at once: config, data, local data, cache and log.
  EXPECT_EQ(*p.at("scope-app-index").scope.allow,
            paths({"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  EXPECT_EQ(*p.at("scope-app-recursive").scope.allow,
            paths({"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**",
                   "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}));
  // These exist only to be named: scope and the two deny-webview-data records carry no commands,
  // no scope and no platforms.
  for (const char* id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
    const auto& r = p.at(id);
    EXPECT_TRUE(r.allow_commands.empty() && r.deny_commands.empty() && !r.scope.allow && !r.platforms) << id;
  }
}

TEST(Manifests, FileAccessSets) {
  const auto& fs = authority().manifests.at("fs");
  const auto& sets = fs.permission_sets;
  // The ids iterate in byte order, beginning with allow-app-meta and ending with deny-default.
  auto ids = keys_of(sets);
  ASSERT_EQ(ids.size(), 151u);
  EXPECT_EQ(ids.front(), "allow-app-meta");
  EXPECT_EQ(ids.back(), "deny-default");
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 7),
            (std::vector<std::string>{"allow-app-meta", "allow-app-meta-recursive", "allow-app-read",
                                      "allow-app-read-recursive", "allow-app-write", "allow-app-write-recursive",
                                      "allow-appcache-meta"}));
  auto at = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // '-' sorts before 'l', so every allow-temp- set comes before allow-template-meta.
  EXPECT_EQ(at("allow-temp-write-recursive") + 1, at("allow-template-meta"));
  // A name sorts before its extension, so home-read comes right before home-read-recursive.
  EXPECT_EQ(at("allow-home-read") + 1, at("allow-home-read-recursive"));

  using V = std::vector<std::string>;
  // Each set pairs one grouping with one scope record, such as write-all with
  // scope-download-recursive.
  EXPECT_EQ(sets.at("allow-download-write-recursive").permissions, (V{"write-all", "scope-download-recursive"}));
  EXPECT_EQ(sets.at("allow-app-meta").permissions, (V{"read-meta", "scope-app-index"}));
  EXPECT_EQ(sets.at("allow-download-meta").permissions, (V{"read-meta", "scope-download-index"}));
  EXPECT_EQ(sets.at("allow-download-read").permissions, (V{"read-all", "scope-download"}));
  EXPECT_EQ(sets.at("deny-default").permissions, (V{"deny-webview-data-linux", "deny-webview-data-windows"}));

  std::map<std::string, int> membership;
  for (const auto& [id, s] : sets) {
    // Every set has exactly two distinct members, and each member must be a record of fs.
    ASSERT_EQ(s.permissions.size(), 2u) << id;
    EXPECT_NE(s.permissions[0], s.permissions[1]) << id;
    for (const auto& member : s.permissions) {
      EXPECT_TRUE(fs.permissions.contains(member)) << id << " names " << member;
      ++membership[member];
    }
  }
  // Each of the three groupings is a member of 50 sets.
  for (const char* grouping : {"read-meta", "read-all", "write-all"}) EXPECT_EQ(membership[grouping], 50) << grouping;
  for (const auto& [id, record] : fs.permissions) {
    if (!record.scope.allow) continue;
    // Scope records are counted by kind. scope-download-index is named only by
    // allow-download-meta, and a -recursive scope is named by three sets. Any other scope record
    // is named by two.
    const int expected = id.ends_with("-index") ? 1 : id.ends_with("-recursive") ? 3 : 2;
    EXPECT_EQ(membership[id], expected) << id;
  }
  // These records are reachable only by naming them directly, as the capability does with
  // fs:scope.
  for (const char* loose : {"read-dirs", "read-files", "write-files", "scope", "allow-mkdir", "deny-size"}) {
    EXPECT_EQ(membership[loose], 0) << loose;
  }
}

// The loaded manifests must equal a fresh expansion, compared as whole structures.
TEST(Manifests, ComeFromTheirRules) { EXPECT_TRUE(authority().manifests == pelsor::expand_manifests()); }

// ---- the command-access tables ----------------------------------------------------------------

TEST(AllowedCommands, KeysPerPlugInInByteOrder) {
  // Plug-ins whose every command is reached through exactly one granted record, so each key
  // expects one local and remote pair.
  const std::map<std::string, std::vector<std::string>> one_pair = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"menu",
       {"append",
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
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "os_type", "platform"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"sql", {"close", "execute", "load", "select"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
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
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  };
  // fs commands with the number of granted records that reach each one; mkdir is reached by five.
  const std::vector<std::pair<std::string, std::size_t>> fs_pairs = {{"copy_file", 4},
                                                                     {"create", 4},
                                                                     {"exists", 4},
                                                                     {"fstat", 3},
                                                                     {"ftruncate", 4},
                                                                     {"lstat", 3},
                                                                     {"mkdir", 5},
                                                                     {"open", 3},
                                                                     {"read", 3},
                                                                     {"read_dir", 4},
                                                                     {"read_file", 4},
                                                                     {"read_text_file", 4},
                                                                     {"read_text_file_lines", 4},
                                                                     {"read_text_file_lines_next", 4},
                                                                     {"remove", 4},
                                                                     {"rename", 4},
                                                                     {"scope-app-index", 1},
                                                                     {"scope-app-recursive", 1},
                                                                     {"seek", 3},
                                                                     {"stat", 3},
                                                                     {"truncate", 4},
                                                                     {"unwatch", 3},
                                                                     {"watch", 3},
                                                                     {"write", 4},
                                                                     {"write_file", 4},
                                                                     {"write_text_file", 4}};

  // The expected table, in byte order because std::map orders its keys that way.
  std::map<std::string, std::size_t> expected;
  // Keys take the form "plugin:<name>|<command>", for example "plugin:app|version".
  for (const auto& [plugin, commands] : one_pair) {
    for (const auto& c : commands) expected["plugin:" + plugin + "|" + c] = 1;
  }
  for (const auto& [c, pairs] : fs_pairs) expected["plugin:fs|" + c] = pairs;
  // 100 single-pair keys from the first table plus 26 fs keys make 126.
  ASSERT_EQ(expected.size(), 126u);

  const auto& allowed = authority().allowed_commands;
  // Comparing the key vectors checks their order too, not only which keys exist.
  EXPECT_EQ(keys_of(allowed), keys_of(expected));
  std::size_t entries = 0;
  for (const auto& [key, list] : allowed) {
    ASSERT_TRUE(expected.contains(key)) << key;
    // Each granted pair is one local and one remote entry, so a key's list holds twice its pair
    // count.
    EXPECT_EQ(list.size(), 2 * expected.at(key)) << key;
    entries += list.size();
  }
  // 100 keys × 2 = 200, plus the fs pair counts (91) × 2 = 182, gives 382.
  EXPECT_EQ(entries, 382u);

  auto keys = keys_of(allowed);
  auto at = [&](const char* key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
  EXPECT_EQ(keys.front(), "plugin:app|bundle_type");
  EXPECT_EQ(keys.back(), "plugin:window|title");
  // A name sorts directly before its extension: remove, then remove_at.
  EXPECT_EQ(at("plugin:menu|remove") + 1, at("plugin:menu|remove_at"));
  EXPECT_EQ(at("plugin:tray|set_icon") + 1, at("plugin:tray|set_icon_as_template"));
  // Neighbours across plug-ins follow byte order: "deep-link" before "dialog" ('e' < 'i'), "event"
  // before "fs", and "fs" before "menu".
  EXPECT_EQ(at("plugin:deep-link|get_current") + 1, at("plugin:dialog|ask"));
  EXPECT_EQ(at("plugin:event|unlisten") + 1, at("plugin:fs|copy_file"));
  EXPECT_EQ(at("plugin:fs|write_text_file") + 1, at("plugin:menu|append"));
  EXPECT_FALSE(allowed.contains("plugin:fs|size"));
  // mkdir has five pairs, so ten entries.
  EXPECT_EQ(allowed.at("plugin:fs|mkdir").size(), 10u);
}

TEST(AllowedCommands, EveryEntryIsALocalOrRemotePairWithPatternsOfItsOwn) {
  std::set<const void*> compiled;
  std::size_t remote_entries = 0;
  for (const auto& [key, list] : authority().allowed_commands) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& e = list[i];
      SCOPED_TRACE(key);
      // Within each list the pairs are stored local first: even indexes are local, odd ones
      // remote.
      EXPECT_EQ(e.context.kind, i % 2 == 0 ? Kind::local : Kind::remote);
      if (e.context.kind == Kind::remote) {
        EXPECT_EQ(e.context.url, "http://localhost:*");
        ASSERT_TRUE(e.context.pattern);
        // Inserting the raw pointer succeeds only for a new address, so no two remote entries
        // share a compiled pattern object.
        EXPECT_TRUE(compiled.insert(e.context.pattern.get()).second);
        ++remote_entries;
      } else {
        EXPECT_FALSE(e.context.pattern);
      }
      ASSERT_EQ(e.windows.size(), 1u);
      EXPECT_EQ(e.windows[0].source(), "*");
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope_id);
    }
  }
  // Half of the 382 entries are remote.
  EXPECT_EQ(remote_entries, 191u);
}

TEST(GlobalScopes, FileAccessAndOpener) {
  const auto& a = authority();
  // The capability denies nothing and gives no command its own scope, so only global scopes are in
  // use.
  EXPECT_TRUE(a.denied_commands.empty());
  EXPECT_TRUE(a.command_scopes.empty());
  EXPECT_TRUE(a.command_scope_cache.empty());
  ASSERT_TRUE(a.global_scope_cache);
  EXPECT_FALSE(a.check_app_commands);

  // Only fs and opener contribute global scopes; sql and shell contribute none.
  EXPECT_EQ(keys_of(a.global_scopes), (std::vector<std::string>{"fs", "opener"}));
  EXPECT_FALSE(a.global_scopes.contains("sql"));
  EXPECT_FALSE(a.global_scopes.contains("shell"));
  const auto& fs = a.global_scopes.at("fs");
  // Entries keep the capability's order, and repeats are not removed. The ten-entry app run
  // appears twice and the cache pair more than once. The last two entries are fs:scope's inline
  // list.
  EXPECT_EQ(fs.allow, paths({"$DOWNLOAD",    "$DOWNLOAD/**",  "$APPCONFIG",       "$APPCONFIG/**", "$APPDATA",
                             "$APPDATA/**",  "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPCACHE",     "$APPCACHE/**",
                             "$APPLOG",      "$APPLOG/**",    "$APPCONFIG",       "$APPCONFIG/**", "$APPDATA",
                             "$APPDATA/**",  "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPCACHE",     "$APPCACHE/**",
                             "$APPLOG",      "$APPLOG/**",    "$APPCACHE",        "$APPCACHE/**",  "$APPCACHE",
                             "$APPCACHE/**", "$APPDATA/*",    "$DOWNLOAD/*"}));
  EXPECT_TRUE(fs.deny.empty());
  const auto& opener = a.global_scopes.at("opener");
  EXPECT_EQ(opener.allow, paths({"mailto:*", "tel:*", "http://*", "https://*"}, "url"));
  EXPECT_TRUE(opener.deny.empty());
  // Each entry is an object with a single member, as paths() builds them.
  for (const auto& entry : fs.allow) {
    ASSERT_TRUE(entry.is_object());
    EXPECT_EQ(entry.size(), 1u);
  }
}

// The tables are generated when the program is built; resolving the capability against the
// manifests here, with the same rule, must give exactly what construction loaded.
TEST(AccessTables, AreTheCapabilityResolvedAgainstTheManifests) {
  auto resolved = shell::resolve_capability(capability(), authority().manifests);
  ASSERT_TRUE(resolved) << resolved.error().message;
  // Compiling attaches the capability's contexts and windows to the resolved grants, giving one
  // local and one remote entry for each grant.
  auto allowed = shell::compile_commands(resolved->allowed, capability());
  ASSERT_TRUE(allowed) << allowed.error().message;
  EXPECT_TRUE(*allowed == authority().allowed_commands);
  EXPECT_TRUE(resolved->denied.empty());
  EXPECT_TRUE(resolved->global_scopes == authority().global_scopes);
}

// ---- access decisions on the real tables -------------------------------------------------------

TEST(ContextAccess, EveryGrantedKeyFromLocalhostInAnyWindow) {
  const char* origins[] = {"http://localhost:41234", "http://localhost:1/index.html",
                           "http://localhost:65535/a/b?c=d#e", "http://localhost"};
  for (const auto& [key, list] : authority().allowed_commands) {
    for (const char* origin : origins) {
      for (const char* window : {"main", "settings"}) {
        auto entries = shell::check_access(authority(), key, window, window, Origin::remote(origin));
        ASSERT_TRUE(entries) << key << " from " << origin;
        // A remote origin matches only the remote half of a key's list; a local origin, below,
        // matches only the local half.
        EXPECT_EQ(entries->size(), list.size() / 2) << key;
        for (const auto* e : *entries) EXPECT_EQ(e->context.kind, Kind::remote);
      }
    }
    auto local = shell::check_access(authority(), key, "main", "main", Origin::local());
    ASSERT_TRUE(local) << key;
    EXPECT_EQ(local->size(), list.size() / 2);
    for (const auto* e : *local) EXPECT_EQ(e->context.kind, Kind::local);
  }
}

TEST(ContextAccess, RefusesOtherPagesAndNames) {
  struct Case {
    std::string command;
    std::string origin;
  };
  // Refusals come from a different scheme or host, a "null" origin, a name in another case
  // (matching is case-sensitive), a name without its command part, and commands or plug-ins never
  // granted.
  const Case cases[] = {
      {"plugin:window|title", "https://localhost:41234"},
      {"plugin:window|title", "http://127.0.0.1:41234"},
      {"plugin:window|title", "http://example.com:41234"},
      {"plugin:window|title", "null"},
      {"plugin:Window|title", "http://localhost:41234"},
      {"PLUGIN:window|title", "http://localhost:41234"},
      {"plugin:window", "http://localhost:41234"},
      {"plugin:window|close", "http://localhost:41234"},
      {"plugin:window|set_title", "http://localhost:41234"},
      {"plugin:window|toggle_maximize", "http://localhost:41234"},
      {"plugin:shell|execute", "http://localhost:41234"},
      {"plugin:process|exit", "http://localhost:41234"},
      {"plugin:os|hostname", "http://localhost:41234"},
      {"plugin:fs|size", "http://localhost:41234"},
      {"plugin:webview|create_webview", "http://localhost:41234"},
      {"plugin:image|new", "http://localhost:41234"},
      {"plugin:log|log", "http://localhost:41234"},
      {"plugin:window-state|save_window_state", "http://localhost:41234"},
      {"plugin:opener|open_path", "http://localhost:41234"},
  };
  for (const auto& c : cases) {
    auto entries = shell::check_access(authority(), c.command, "main", "main", Origin::remote(c.origin));
    ASSERT_FALSE(entries) << c.command << " from " << c.origin;
    // Every refusal gives the same message, whatever the reason was.
    EXPECT_EQ(entries.error().message, "Command " + c.command + " not allowed by ACL");
  }
  // These two commands lie outside the access tables; needs_access_check reports that they are not
  // checked against them.
  EXPECT_FALSE(shell::needs_access_check(authority(), "download_desktop_update"));
  EXPECT_FALSE(shell::needs_access_check(authority(), "install_desktop_update_and_relaunch"));
}

// Once the program knows its loopback server's port, pages of other servers on the loopback host
// get none of the grants that name that host, though the pattern names any port.
TEST(ContextAccess, OnlyTheProgramsOwnLoopbackPortHasTheGrantsOnceItIsKnown) {
  // A context of its own, because this test writes loopback_port, and the shared one must stay as
  // loaded.
  shell::Context context = pelsor::create_context();
  shell::RuntimeAuthority& tables = context.runtime_authority;
  // A page counts as admitted only when the command check and the origin check both pass.
  auto admitted = [&](const std::string& origin) {
    return shell::check_access(tables, "plugin:fs|read_file", "main", "main", Origin::remote(origin)).has_value() &&
           shell::origin_admitted(tables, "main", "main", Origin::remote(origin));
  };
  EXPECT_TRUE(admitted("http://localhost:8080")) << "before the port is known the pattern alone decides";
  // Once the port is set, a remote localhost origin must carry exactly that port.
  tables.loopback_port = 17345;
  EXPECT_TRUE(admitted("http://localhost:17345"));
  EXPECT_TRUE(admitted("http://localhost:17345/reader/index.html"));
  // Other ports, and the bare host without a port, are refused with the same message as an
  // ungranted command.
  for (const char* other : {"http://localhost:8080", "http://localhost", "http://localhost:1"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(admitted(other));
    auto refused = shell::check_access(tables, "plugin:fs|read_file", "main", "main", Origin::remote(other));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Command plugin:fs|read_file not allowed by ACL");
  }
  // Local pages are not affected by the loopback port.
  EXPECT_TRUE(shell::check_access(tables, "plugin:fs|read_file", "main", "main", Origin::local()));
}

}  // namespace
