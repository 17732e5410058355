#pragma once

// The access-control data the shell checks every plug-in command against: the permission
// manifests and the command-access tables resolved from the application's capability.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "shell/core/capability.h"

namespace shell {

// Allowed and denied scope entries, both keeping order and duplicates.
struct ResolvedScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
  friend bool operator==(const ResolvedScope&, const ResolvedScope&) = default;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  PermissionScope scope;
  std::optional<std::vector<Platform>> platforms;
  friend bool operator==(const Permission&, const Permission&) = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_permission;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<Json> global_scope_schema;
  friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};

// Where a command may come from: the shell's own pages, or remote pages matching a pattern.
struct ExecutionContext {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string url_pattern;  // remote only
  friend bool operator==(const ExecutionContext&, const ExecutionContext&) = default;
};

struct ResolvedCommand {
  ExecutionContext context;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope_id;
  friend bool operator==(const ResolvedCommand&, const ResolvedCommand&) = default;
};

using CommandTable = std::map<std::string, std::vector<ResolvedCommand>>;

// A lock-guarded store of values by type, filled lazily by the plug-ins that read a scope.
struct ScopeStateStore {
  std::mutex mutex;
  std::map<std::type_index, std::shared_ptr<void>> values;
};

struct RuntimeAuthority {
  std::map<std::string, PermissionManifest> manifests;
  CommandTable allowed_commands;
  CommandTable denied_commands;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope> global_scopes;
  std::map<std::uint64_t, std::unique_ptr<ScopeStateStore>> command_scope_cache;
  std::unique_ptr<ScopeStateStore> global_scope_cache = std::make_unique<ScopeStateStore>();
  bool check_app_commands = false;
};

}  // namespace shell
