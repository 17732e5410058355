#pragma once

// Opening an address with the desktop's default program, through GIO's application lookup.

#include <string_view>

#include "shell/core/base/error.h"

namespace shell::opener {

// Has the desktop's default program for the address's scheme open `url` (the default browser for
// web addresses). The error is the system's text.
Result<void> open_with_default_handler(std::string_view url);

}  // namespace shell::opener
