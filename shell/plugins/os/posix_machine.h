#pragma once

// The facts about the system that POSIX systems report through uname().

#include <string>

#include "shell/core/base/error.h"

namespace shell::os {

// The kernel's name for the machine's hardware ("x86_64", "aarch64"); the error is the system's
// text.
Result<std::string> machine_arch();

}  // namespace shell::os
