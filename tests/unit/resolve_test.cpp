/*
 * Resolves a capability's permission identifiers against a table of plug-in manifests into maps of
 * allowed and denied commands plus per-plug-in scopes. The helpers build permissions, manifests
 * with nested sets and defaults, and a capability for every window. Resolution keeps one run of
 * grant entries for each permission that contributes to a command, and never merges them.
 * compile_commands then turns each entry's remote index into the capability's URL pattern.
 */
#include "shell/core/access/resolve.h"

#include <gtest/gtest.h>

namespace {

using shell::GrantEntry;
using shell::Json;
using shell::Permission;

// A permission with command lists and no scope.
Permission record(std::string id, std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  return Permission{.identifier = std::move(id), .allow_commands = std::move(allow), .deny_commands = std::move(deny)};
}

// A permission with scope entries and no commands.
Permission scoped(std::string id, std::vector<Json> allow) {
  Permission p = record(std::move(id), {});
  p.scope.allow = std::move(allow);
  return p;
}

shell::PermissionManifest manifest(std::vector<Permission> records, std::vector<shell::PermissionSet> sets,
                                   std::vector<std::string> defaults) {
  shell::PermissionManifest m;
  // The default set is named "default", so "<plug-in>:default" resolves to the identifiers passed
  // here.
  m.default_permission = shell::PermissionSet{"default", "", std::move(defaults)};
  for (auto& r : records) m.permissions.emplace(r.identifier, r);
  for (auto& s : sets) m.permission_sets.emplace(s.identifier, s);
  return m;
}

shell::ManifestTable manifests() {
  shell::ManifestTable table;
  // The core default names a permission in another manifest, "core:widget:default", so resolving
  // it crosses manifests.
  table.emplace("core", manifest({}, {}, {"core:widget:default"}));
  table.emplace("core:widget", manifest({record("allow-show", {"show"}), record("deny-hide", {}, {"hide"})}, {},
                                        {"allow-show", "deny-hide"}));
  // "everything" nests "read-home", which nests the scope permission; "nothing" grants no
  // commands; "loop" names itself.
  table.emplace("files", manifest({record("read", {"read", "stat"}), record("write", {"write", "stat"}),
                                   scoped("scope-home", {Json{{"path", "$HOME"}}}), record("nothing", {})},
                                  {{"read-home", "", {"read", "scope-home"}},
                                   {"everything", "", {"read-home", "write", "nothing"}},
                                   {"loop", "", {"loop"}}},
                                  {"read"}));
  return table;
}

shell::Capability capability(const std::vector<std::string>& ids, bool local, const std::vector<std::string>& remotes) {
  shell::Capability c{.identifier = "test", .local = local, .windows = {"*"}};
  // Remote URL patterns are set only when some are given; a capability that is not local and has
  // no remotes gets none.
  if (!remotes.empty()) c.remote = shell::CapabilityRemote{remotes};
  for (const auto& id : ids) c.permissions.push_back({shell::PermissionIdentifier::parse(id).value(), std::nullopt});
  return c;
}

TEST(ResolveCapability, SetsExpandInPlaceAndNothingIsMerged) {
  // Trace: "everything" brings read (read, stat), scope-home and write (write, stat); "files:read"
  // adds read and stat again; "core:default" brings show, and the hide denial. So read gets 2
  // runs, stat 3, write 1, show 1 and hide 1.
  auto cap = capability({"files:everything", "files:read", "core:default"}, true, {"http://localhost:*"});
  // The second entry, "files:read", carries its own scope, which is appended after the manifest's
  // scope.
  cap.permissions[1].scope = shell::PermissionScope{.allow = std::vector<Json>{Json{{"path", "$TEMP"}}}};
  auto resolved = shell::resolve_capability(cap, manifests());
  ASSERT_TRUE(resolved) << resolved.error().message;

  // One run is one entry for the local context (nullopt) plus one for remote index 0, the
  // capability's only remote.
  const std::vector<GrantEntry> pair = {{std::nullopt}, {0}};
  const std::vector<GrantEntry> two_pairs = {{std::nullopt}, {0}, {std::nullopt}, {0}};
  const std::vector<GrantEntry> three_pairs = {{std::nullopt}, {0}, {std::nullopt}, {0}, {std::nullopt}, {0}};
  EXPECT_EQ(resolved->allowed.size(), 4u);
  EXPECT_EQ(resolved->allowed.at("plugin:files|read"), two_pairs);
  EXPECT_EQ(resolved->allowed.at("plugin:files|stat"), three_pairs);
  EXPECT_EQ(resolved->allowed.at("plugin:files|write"), pair);
  EXPECT_EQ(resolved->allowed.at("plugin:widget|show"), pair);
  ASSERT_EQ(resolved->denied.size(), 1u);
  EXPECT_EQ(resolved->denied.at("plugin:widget|hide"), pair);

  // The set's scope permission first, then the capability entry's own entries.
  ASSERT_EQ(resolved->global_scopes.size(), 1u);
  EXPECT_EQ(resolved->global_scopes.at("files").allow,
            (std::vector<Json>{Json{{"path", "$HOME"}}, Json{{"path", "$TEMP"}}}));
}

TEST(ResolveCapability, EntriesFollowTheCapabilitysContexts) {
  // Not local and with two remotes, the capability yields no nullopt entry, only remote indices 0
  // and 1.
  auto remote_only = shell::resolve_capability(
      capability({"files:write"}, false, {"http://localhost:*", "https://app.example/*"}), manifests());
  ASSERT_TRUE(remote_only);
  EXPECT_EQ(remote_only->allowed.at("plugin:files|write"), (std::vector<GrantEntry>{{0}, {1}}));

  auto cap = capability({"files:write"}, false, {"http://localhost:*", "https://app.example/*"});
  // Index 1 maps to the capability's second URL pattern.
  auto compiled = shell::compile_commands(remote_only->allowed, cap);
  ASSERT_TRUE(compiled);
  const auto& entries = compiled->at("plugin:files|write");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].context.url, "https://app.example/*");
}

TEST(ResolveCapability, ReportsWhatItCannotResolve) {
  auto table = manifests();
  // "mixed" is given both a scope entry and a command, a combination resolution refuses.
  table.at("files").permissions.emplace("mixed", scoped("mixed", {Json{{"path", "$HOME"}}}));
  table.at("files").permissions.at("mixed").allow_commands = {"read"};
  const std::pair<const char*, const char*> cases[] = {
      {"nowhere:read", "names a manifest that does not exist"},
      {"files:missing", "does not exist"},
      {"files:loop", "contains itself"},
      {"files:mixed", "has scope entries and commands"},
      {"read", "does not name its plug-in's manifest"},
  };
  for (const auto& [id, message] : cases) {
    auto resolved = shell::resolve_capability(capability({id}, true, {}), table);
    ASSERT_FALSE(resolved) << id;
    // Only a fragment of each message is required, not the full text.
    EXPECT_NE(resolved.error().message.find(message), std::string::npos) << resolved.error().message;
  }
}

}  // namespace
