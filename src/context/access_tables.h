#pragma once

// Construction of the runtime authority's tables from the generated access data.

#include "shell/core/access/acl.h"
#include "shell/core/access/capability.h"
#include "shell/core/base/error.h"

namespace pelsor {

// The 21 permission manifests, each text a copy of its own.
shell::ManifestTable load_manifest_table();

// The allowed- and denied-command tables, with every window, webview and remote URL pattern
// compiled anew from `capability`, the empty command-scope table, the global scopes and the
// app-command check flag (false). Fails on the first pattern that does not compile.
shell::Result<shell::ResolvedTables> load_access_tables(const shell::Capability& capability);

}  // namespace pelsor
