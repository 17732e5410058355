#include "shell/core/base/os_error.h"

#include <cstring>

namespace shell {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU variant returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace shell
