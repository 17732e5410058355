#include "shell/plugins/opener/url_scope.h"

#include "shell/core/access/glob.h"

namespace shell::opener {

namespace {

bool any_matches(const std::vector<Json>& entries, std::string_view url) {
  for (const Json& entry : entries) {
    if (!entry.is_object()) continue;
    auto pattern_text = entry.find("url");
    if (pattern_text == entry.end() || !pattern_text->is_string()) continue;
    auto pattern = GlobPattern::compile(pattern_text->get<std::string>());
    if (pattern && pattern->matches(url)) return true;
  }
  return false;
}

}  // namespace

bool url_allowed(const std::vector<const ResolvedScope*>& scopes, std::string_view url) {
  bool allowed = false;
  for (const ResolvedScope* scope : scopes) {
    if (scope == nullptr) continue;
    if (any_matches(scope->deny, url)) return false;
    allowed = allowed || any_matches(scope->allow, url);
  }
  return allowed;
}

}  // namespace shell::opener
