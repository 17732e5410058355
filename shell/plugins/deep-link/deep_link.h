#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"

namespace shell::deep_link {

// The event with which the deep-link service announces the addresses it was started with.
inline constexpr std::string_view k_new_url_event = "deep-link://new-url";

// The desktop part of the deep-link service's configuration entry:
// {"desktop": {"schemes": ["…"]}} (or a list of such protocols under "desktop").
struct DeepLinkConfig {
  // Lower case.
  std::vector<std::string> schemes;

  // An absent entry or one without "desktop" names no scheme. A malformed entry fails.
  static Result<DeepLinkConfig> parse(const nlohmann::json* entry);
};

// The deep link a process was started with: its command line has exactly one argument, and that
// argument is an address in one of the configured schemes. The address is kept as given.
std::optional<std::string> deep_link_from_command_line(const std::vector<std::string>& command_line,
                                                       const DeepLinkConfig& config);

// Whether `text` is an address whose scheme (compared without regard to case) is `scheme`.
bool is_address_in_scheme(std::string_view text, std::string_view scheme);

}  // namespace shell::deep_link
