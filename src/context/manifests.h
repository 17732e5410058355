#pragma once

// The permission manifests of every plug-in that page script can be granted, written as their
// commands plus the few permissions that break the naming rules, and expanded by those rules.
// The build expands them once into generated data; the program never runs this code.

#include "shell/core/access/acl.h"

namespace pelsor {

// The manifest table in full: 21 manifests, 533 permission records and 151 permission sets.
shell::ManifestTable expand_manifests();

}  // namespace pelsor
