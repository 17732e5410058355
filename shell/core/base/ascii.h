#pragma once

// Case handling for protocol texts (header names, schemes, hosts, media types, accelerator words),
// which are ASCII and compare without regard to case whatever the user's locale.

#include <string>
#include <string_view>

namespace shell {

std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace shell
