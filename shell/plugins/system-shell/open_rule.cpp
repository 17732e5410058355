#include "shell/plugins/system-shell/open_rule.h"

#include <string>

#include "shell/core/app/plugin_config.h"
#include "shell/plugins/opener/url_scope.h"

namespace shell::system_shell {

namespace {

// The standard library's default matcher recurses once per character a repetition takes, so a
// long enough address (about 100 KB) overflows the stack and ends the process. Its breadth-first
// matcher keeps its depth bounded by the pattern; it refuses back-references, which no address
// pattern needs.
#ifdef __GLIBCXX__
constexpr auto k_syntax = std::regex::ECMAScript | std::regex_constants::__polynomial;
#else
constexpr auto k_syntax = std::regex::ECMAScript;
#endif

Result<std::regex> compile(std::string_view pattern) {
  try {
    return std::regex(pattern.begin(), pattern.end(), k_syntax);
  } catch (const std::regex_error& e) {
    return fail("invalid value for `open`: the pattern " + std::string(pattern) + " does not compile: " + e.what());
  }
}

}  // namespace

Result<OpenRule> OpenRule::parse(const nlohmann::json* entry) {
  OpenRule rule;
  if (entry == nullptr || entry->is_null()) return rule;
  if (auto object = plugin_config::expect_object(*entry, ""); !object) return std::unexpected(object.error());
  auto open = plugin_config::member(*entry, {"open"});
  if (!open) return std::unexpected(open.error());
  const nlohmann::json* value = *open;
  if (value == nullptr) return rule;

  std::string pattern;
  if (value->is_boolean()) {
    if (!value->get<bool>()) return rule;
    pattern = k_default_open_pattern;
  } else if (value->is_string()) {
    pattern = value->get<std::string>();
  } else {
    return std::unexpected(plugin_config::wrong_type("open", "a boolean or a pattern string", *value));
  }
  auto compiled = compile(pattern);
  if (!compiled) return std::unexpected(compiled.error());
  rule.pattern_ = std::move(*compiled);
  return rule;
}

bool OpenRule::allows(std::string_view written) const {
  if (!pattern_) return false;
  const std::string address = opener::with_lower_scheme(written);
  if (opener::web_address_without_host(address)) return false;
  return std::regex_search(address.begin(), address.end(), *pattern_);
}

}  // namespace shell::system_shell
