/*
 * Decides whether the opener may open an address. The scheme is lower-cased, and web addresses
 * with an empty host are refused outright. The address is then matched against the glob patterns
 * of every scope's deny and allow entries.
 */
#include "shell/plugins/opener/url_scope.h"

#include "shell/core/access/glob.h"

namespace shell::opener {

namespace {

bool any_matches(const std::vector<Json>& entries, std::string_view url) {
  for (const Json& entry : entries) {
    if (!entry.is_object()) continue;
    auto pattern_text = entry.find("url");
    if (pattern_text == entry.end() || !pattern_text->is_string()) continue;
    // Patterns are compiled on every check; one that fails to compile matches nothing.
    auto pattern = GlobPattern::compile(pattern_text->get<std::string>());
    if (pattern && pattern->matches(url)) return true;
  }
  return false;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string with_lower_scheme(std::string_view url) {
  std::string text(url);
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_letter(text[0])) return text;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return text;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
  return text;
}

bool web_address_without_host(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The host ends at the port's ":" (an IPv6 host is bracketed and not empty).
  if (!authority.starts_with('[')) authority = authority.substr(0, authority.find(':'));
  return authority.empty();
}

bool url_allowed(const std::vector<const ResolvedScope*>& scopes, std::string_view written) {
  const std::string url = with_lower_scheme(written);
  if (web_address_without_host(url)) return false;
  bool allowed = false;
  for (const ResolvedScope* scope : scopes) {
    if (scope == nullptr) continue;
    // A deny match in any scope refuses at once, even after an earlier scope allowed the address.
    // Null scopes are skipped, and an empty list means refusal.
    if (any_matches(scope->deny, url)) return false;
    allowed = allowed || any_matches(scope->allow, url);
  }
  return allowed;
}

}  // namespace shell::opener
