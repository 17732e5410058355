/*
 * Resolves a capability's permission identifiers against the manifest table into command grant
 * tables and per-plug-in scopes, and later compiles those grants into runtime command tables.
 * resolve_capability builds a Resolver whose run walks each permission and follows sets
 * recursively down to permission records. Records with commands append grant entries; records
 * without commands, and the permission's own scope, extend the plug-in's global scope. Everything
 * accumulates in one ResolvedAccess that run moves out, so a Resolver serves a single run.
 */
#include "shell/core/access/resolve.h"

namespace shell {

namespace {

// Set nesting deeper than 32 fails as "contains itself", so a self-containing set ends there, and
// so does a long chain that never repeats.
constexpr std::size_t k_max_set_depth = 32;

// "core:fs" gives "fs" and "fs" stays "fs", so command keys and scope keys name a core plug-in
// without its prefix.
std::string_view plugin_name(std::string_view manifest) {
  if (manifest.starts_with("core:")) manifest.remove_prefix(5);
  return manifest;
}

class Resolver {
 public:
  Resolver(const Capability& capability, const ManifestTable& manifests)
      : capability_(capability), manifests_(manifests) {}

  Result<ResolvedAccess> run() {
    for (const PermissionEntry& entry : capability_.permissions) {
      const PermissionIdentifier& id = entry.identifier;
      if (!id.has_prefix()) {
        return fail("permission \"" + id.text() + "\" does not name its plug-in's manifest");
      }
      // The entry's own scope is added only after its permission resolved; the first failure ends
      // the run with no partial result.
      if (auto done = reach(id.prefix(), id.base(), 0); !done) return std::unexpected(done.error());
      if (entry.scope) add_scope(id.prefix(), *entry.scope);
    }
    return std::move(out_);
  }

 private:
  Result<void> reach(std::string_view manifest_name, std::string_view name, std::size_t depth) {
    auto where = [&] { return "\"" + std::string(manifest_name) + ":" + std::string(name) + "\""; };
    if (depth > k_max_set_depth) return fail("permission set " + where() + " contains itself");
    auto manifest = manifests_.find(manifest_name);
    if (manifest == manifests_.end()) {
      return fail("permission " + where() + " names a manifest that does not exist");
    }
    const PermissionManifest& m = manifest->second;

    const PermissionSet* set = nullptr;
    // "default" means only the manifest's default set. Other names try permission records before
    // sets, so a name used for both resolves as the record.
    if (name == "default") {
      if (!m.default_permission)
        return fail("manifest \"" + std::string(manifest_name) + "\" has no default permission set");
      set = &*m.default_permission;
    } else if (auto record = m.permissions.find(name); record != m.permissions.end()) {
      return grant(manifest_name, record->second);
    } else if (auto found = m.permission_sets.find(name); found != m.permission_sets.end()) {
      set = &found->second;
    } else {
      return fail("permission " + where() + " does not exist");
    }

    for (const std::string& member : set->permissions) {
      Result<void> done;
      // Splitting at the last colon makes "core:fs:read" manifest "core:fs" and name "read"; a
      // member without a colon stays in the current manifest.
      if (auto colon = member.rfind(':'); colon != std::string::npos) {
        done = reach(std::string_view(member).substr(0, colon), std::string_view(member).substr(colon + 1), depth + 1);
      } else {
        done = reach(manifest_name, member, depth + 1);
      }
      if (!done) return done;
    }
    return {};
  }

  Result<void> grant(std::string_view manifest_name, const Permission& record) {
    if (record.allow_commands.empty() && record.deny_commands.empty()) {
      add_scope(manifest_name, record.scope);
      return {};
    }
    if ((record.scope.allow && !record.scope.allow->empty()) || (record.scope.deny && !record.scope.deny->empty())) {
      return fail("permission \"" + std::string(manifest_name) + ":" + record.identifier +
                  "\" has scope entries and commands; scopes of single commands are not supported");
    }
    for (const std::string& command : record.allow_commands) add_pair(out_.allowed, manifest_name, command);
    for (const std::string& command : record.deny_commands) add_pair(out_.denied, manifest_name, command);
    return {};
  }

  void add_pair(TextMap<std::vector<GrantEntry>>& table, std::string_view manifest_name, std::string_view command) {
    // Indexing creates the key even when the capability has neither local nor remote contexts,
    // leaving it with no entries. A record reached twice appends its entries twice.
    auto& entries = table[command_key(manifest_name, command)];
    if (capability_.local) entries.push_back(GrantEntry{std::nullopt});
    if (capability_.remote) {
      for (std::size_t i = 0; i < capability_.remote->urls.size(); ++i) entries.push_back(GrantEntry{i});
    }
  }

  void add_scope(std::string_view manifest_name, const PermissionScope& scope) {
    const bool has_allow = scope.allow && !scope.allow->empty();
    const bool has_deny = scope.deny && !scope.deny->empty();
    // A plug-in gets a global_scopes entry only when it has at least one allow or deny entry.
    if (!has_allow && !has_deny) return;
    ResolvedScope& target = out_.global_scopes[std::string(plugin_name(manifest_name))];
    if (has_allow) target.allow.insert(target.allow.end(), scope.allow->begin(), scope.allow->end());
    if (has_deny) target.deny.insert(target.deny.end(), scope.deny->begin(), scope.deny->end());
  }

  const Capability& capability_;
  const ManifestTable& manifests_;
  ResolvedAccess out_;
};

}  // namespace

// command_key("core:fs", "read") gives "plugin:fs|read".
std::string command_key(std::string_view manifest, std::string_view command) {
  std::string key = "plugin:";
  key += plugin_name(manifest);
  key += '|';
  key += command;
  return key;
}

Result<ResolvedAccess> resolve_capability(const Capability& capability, const ManifestTable& manifests) {
  return Resolver(capability, manifests).run();
}

Result<CommandTable> compile_commands(const TextMap<std::vector<GrantEntry>>& grants, const Capability& capability) {
  CommandTable table;
  for (const auto& [key, entries] : grants) {
    std::vector<ResolvedCommand> compiled;
    compiled.reserve(entries.size());
    for (const GrantEntry& entry : entries) {
      std::optional<std::string_view> remote;
      if (entry.remote) {
        // An index past the capability's remote URLs, as from grants resolved against another
        // capability, fails the whole compile.
        if (!capability.remote || *entry.remote >= capability.remote->urls.size()) {
          return fail("command \"" + key + "\" names a remote pattern the capability does not have");
        }
        remote = capability.remote->urls[*entry.remote];
      }
      auto command = ResolvedCommand::compile(remote, capability.windows, capability.webviews);
      if (!command) return std::unexpected(command.error());
      compiled.push_back(std::move(*command));
    }
    table.emplace(key, std::move(compiled));
  }
  return table;
}

}  // namespace shell
