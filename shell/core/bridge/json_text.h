#pragma once

// JSON text from outside the program (a command's arguments, the release feed's answer) read into
// a value. Copying, comparing and printing a value walk it recursively, one stack frame per level,
// so text nested deeper than k_max_json_depth is refused before it is parsed.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"

namespace shell {

inline constexpr std::size_t k_max_json_depth = 512;

// Errors: "nested deeper than 512 levels", or the JSON library's description of what is wrong
// (without its numeric id).
Result<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace shell
