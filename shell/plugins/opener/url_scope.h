#pragma once

// Which addresses the opener may open: those that an allowed entry ({"url": GLOB}) of its scopes
// matches and no denied entry does. Entries of another form are not addresses and count for
// nothing.

#include <string_view>
#include <vector>

#include "shell/core/access/acl.h"

namespace shell::opener {

bool url_allowed(const std::vector<const ResolvedScope*>& scopes, std::string_view url);

}  // namespace shell::opener
