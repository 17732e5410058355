#pragma once

// The root certificates that the updater trusts: the ca-certificates bundle of the build machine,
// built into the program (test builds add their own test root), as PEM text.

#include <string_view>

namespace shell::updater {

std::string_view builtin_tls_roots();

}  // namespace shell::updater
