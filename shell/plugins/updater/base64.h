#pragma once

// Standard Base64 (alphabet with "+" and "/", padding required), decoded strictly, with the
// messages that update errors carry:
//   "Invalid symbol N, offset P."  "Invalid input length: N"  "Invalid last symbol N, offset P."
//   "Invalid padding"

#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/core/base/error.h"

namespace shell::updater {

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace shell::updater
