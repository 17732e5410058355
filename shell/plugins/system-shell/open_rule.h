#pragma once

// Which addresses the shell plug-in's open command accepts, from the entry's "open" member:
// true means the built-in pattern, a text is a pattern of its own (ECMAScript syntax), false or
// absent turns opening off.

#include <optional>
#include <regex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"

namespace shell::system_shell {

// Mail and phone addresses and web addresses, each with at least one word character after the
// scheme and something after that.
inline constexpr std::string_view k_default_open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

class OpenRule {
 public:
  // Reads the entry (null: no entry, opening off). A pattern that does not compile fails. The error
  // is the reason alone, without the entry's name.
  static Result<OpenRule> parse(const nlohmann::json* entry);

  bool enabled() const { return pattern_.has_value(); }
  // The address, its scheme in lower case, matches the pattern (searched, so a pattern without
  // "^" may match inside it). Always false when opening is off, and for a web address without a
  // host.
  bool allows(std::string_view address) const;

 private:
  std::optional<std::regex> pattern_;
};

}  // namespace shell::system_shell
