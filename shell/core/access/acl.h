#pragma once

// The access-control data the shell checks every plug-in command against: the permission
// manifests and the command-access tables resolved from the application's capability.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/core/access/capability.h"
#include "shell/core/access/glob.h"
#include "shell/core/access/url_pattern.h"
#include "shell/core/base/error.h"

namespace shell {

// Allowed and denied scope entries, both keeping order and duplicates.
struct ResolvedScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
  friend bool operator==(const ResolvedScope&, const ResolvedScope&) = default;
};

// One permission of a plug-in: the commands it allows or denies and the scope entries it adds.
struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  PermissionScope scope;
  std::optional<std::vector<Platform>> platforms;
  std::optional<std::uint64_t> version;
  friend bool operator==(const Permission&, const Permission&) = default;
};

// Several permissions granted under one name. A member without ':' names a permission or set of
// the same manifest; one with ':' names another manifest's entry in full.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

// Ordered by the byte order of their keys, and searchable by string_view.
template <class V>
using TextMap = std::map<std::string, V, std::less<>>;

struct PermissionManifest {
  std::optional<PermissionSet> default_permission;
  TextMap<Permission> permissions;
  TextMap<PermissionSet> permission_sets;
  std::optional<Json> global_scope_schema;
  friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};

using ManifestTable = TextMap<PermissionManifest>;

// Where a command may come from: the shell's own pages, or remote pages whose address matches a
// pattern. Copies of a remote context share the compiled pattern.
struct ExecutionContext {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string url;                            // remote only: the pattern's text
  std::shared_ptr<const UrlPattern> pattern;  // remote only

  static ExecutionContext local() { return {}; }
  static Result<ExecutionContext> remote(std::string_view url_pattern);

  friend bool operator==(const ExecutionContext& a, const ExecutionContext& b) {
    return a.kind == b.kind && a.url == b.url;
  }
};

// One grant of a command to a class of callers: pages of one execution context, in windows or
// webviews whose labels match one of the patterns.
struct ResolvedCommand {
  ExecutionContext context;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_id;

  // Compiles every pattern anew; fails on the first pattern that does not compile.
  static Result<ResolvedCommand> compile(std::optional<std::string_view> remote_url,
                                         std::span<const std::string> windows, std::span<const std::string> webviews,
                                         std::optional<std::uint64_t> scope_id = std::nullopt);

  friend bool operator==(const ResolvedCommand&, const ResolvedCommand&) = default;
};

// Command key ("plugin:<plug-in>|<command>") to its grants, in byte order of the keys.
using CommandTable = TextMap<std::vector<ResolvedCommand>>;

// A lock-guarded store of values by type, filled lazily by the plug-ins that read a scope.
struct ScopeStateStore {
  std::mutex mutex;
  std::map<std::type_index, std::shared_ptr<void>> values;
};

// Everything resolved from the capabilities, handed to the runtime authority as one value.
struct ResolvedTables {
  CommandTable allowed_commands;
  CommandTable denied_commands;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  TextMap<ResolvedScope> global_scopes;
  bool check_app_commands = false;
  // The port the program's own loopback server serves, once it is known. A remote page served over
  // http from this machine's loopback host (localhost, 127.0.0.1, [::1]) is admitted only from this
  // port: a pattern names the loopback host with any port because the port is chosen at start, and
  // another program's local server must not get the application's grants.
  std::optional<std::uint16_t> loopback_port;
};

// The shell's access-control state. Read-only once built, apart from the scope caches, which
// carry their own locks.
struct RuntimeAuthority {
  ManifestTable manifests;
  CommandTable allowed_commands;
  CommandTable denied_commands;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  TextMap<ResolvedScope> global_scopes;
  std::map<std::uint64_t, std::unique_ptr<ScopeStateStore>> command_scope_cache;
  std::unique_ptr<ScopeStateStore> global_scope_cache = std::make_unique<ScopeStateStore>();
  bool check_app_commands = false;
  // The port the program's own loopback server serves, once it is known. A remote page served over
  // http from this machine's loopback host (localhost, 127.0.0.1, [::1]) is admitted only from this
  // port: a pattern names the loopback host with any port because the port is chosen at start, and
  // another program's local server must not get the application's grants.
  std::optional<std::uint16_t> loopback_port;

  // Takes both values over unchanged and gives every command scope an empty cache of its own.
  static RuntimeAuthority build(ManifestTable manifests, ResolvedTables tables);
};

}  // namespace shell
