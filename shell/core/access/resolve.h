#pragma once

// Resolution of a capability against the permission manifests: which command keys it allows or
// denies, for which execution contexts, and which scope entries it gives each plug-in. Patterns
// stay texts here; compile_tables turns the result into the runtime authority's tables.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/access/acl.h"
#include "shell/core/access/capability.h"
#include "shell/core/base/error.h"

namespace shell {

// One resolved command entry before its patterns are compiled. Its window and webview patterns are
// the capability's; `remote` names one of the capability's remote URL patterns by position.
struct GrantEntry {
  std::optional<std::size_t> remote;  // nullopt: the local execution context
  friend bool operator==(const GrantEntry&, const GrantEntry&) = default;
};

struct ResolvedAccess {
  TextMap<std::vector<GrantEntry>> allowed;
  TextMap<std::vector<GrantEntry>> denied;
  TextMap<ResolvedScope> global_scopes;
};

// "plugin:" + plug-in name + "|" + command, where a core plug-in's name drops the "core:".
std::string command_key(std::string_view manifest, std::string_view command);

// Walks the capability's permissions in order. Each permission record reached that allows or
// denies commands adds one entry per execution context (local first, then one per remote pattern)
// to every key it allows or denies, once per time it is reached; records without commands, and
// the capability's own scope entries, extend their plug-in's global scope. Nothing is merged.
// Fails for a permission that no manifest holds, a set that contains itself, and scope entries on
// a permission that also grants commands (such scopes would bound only those commands, which
// these tables cannot express).
Result<ResolvedAccess> resolve_capability(const Capability& capability, const ManifestTable& manifests);

// Compiles every entry anew from the capability's patterns; fails on the first pattern that does
// not compile.
Result<CommandTable> compile_commands(const TextMap<std::vector<GrantEntry>>& grants, const Capability& capability);

}  // namespace shell
