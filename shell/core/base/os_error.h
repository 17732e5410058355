#pragma once

#include <string>

namespace shell {

// The system's message for an error code followed by " (os error N)", the form in which
// operating-system failures reach callers and standard error.
std::string os_error_text(int code);

}  // namespace shell
