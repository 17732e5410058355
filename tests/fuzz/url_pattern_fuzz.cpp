// Remote URL patterns and the addresses (page origins) they are matched against: a pattern, a
// NUL, then an address.

#include <cctype>
#include <string>

#include "shell/core/access/url_pattern.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Every character that is not a letter or digit escaped, so that the pattern means the text.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

bool is_lower(std::string_view text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The pattern that names exactly these components; an address without an authority
// ("data:foobar") gets the escaped ":" that ends a scheme without starting a named group.
std::string exact_pattern(const shell::UrlComponents& url) {
  if (!is_special(url.protocol) && url.hostname.empty() && url.username.empty() && url.password.empty() &&
      url.port.empty() && !url.pathname.starts_with("//")) {
    std::string pattern = escaped(url.protocol) + "\\:" + escaped(url.pathname);
    if (!url.search.empty()) pattern += "?" + escaped(url.search);
    if (!url.hash.empty()) pattern += "#" + escaped(url.hash);
    return pattern;
  }
  std::string pattern = escaped(url.protocol) + "://";
  if (!url.username.empty() || !url.password.empty()) {
    pattern += escaped(url.username);
    // Escaped: a ":" before a name would start a named group.
    if (!url.password.empty()) pattern += "\\:" + escaped(url.password);
    pattern += "@";
  }
  pattern += escaped(url.hostname);
  if (!url.port.empty()) pattern += ":" + url.port;
  // The path's first "/" ends the authority, so it stays as it is.
  std::string_view path = url.pathname;
  if (path.starts_with('/')) {
    pattern += '/';
    path.remove_prefix(1);
  }
  pattern += escaped(path);
  if (!url.search.empty()) pattern += "?" + escaped(url.search);
  if (!url.hash.empty()) pattern += "#" + escaped(url.hash);
  return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [pattern_text, address] = fuzz::split_at_nul(fuzz::text(data, size));

  auto url = shell::UrlComponents::split(address);
  if (url) {
    FUZZ_CHECK(is_lower(url->protocol) && is_lower(url->hostname));
    auto exact = shell::UrlPattern::compile(exact_pattern(*url));
    if (!exact) {
      std::fprintf(stderr, "%s\n", exact.error().message.c_str());
    }
    FUZZ_CHECK(exact.has_value());
    FUZZ_CHECK(exact->matches(*url));
    FUZZ_CHECK(exact->matches(address));
  }

  auto pattern = shell::UrlPattern::compile(pattern_text);
  if (!pattern) {
    FUZZ_CHECK(pattern.error().message.starts_with("invalid URL pattern \""));
    return 0;
  }
  FUZZ_CHECK(pattern->source() == pattern_text);
  FUZZ_CHECK(is_lower(pattern->component(shell::UrlPattern::Component::protocol)));
  FUZZ_CHECK(is_lower(pattern->component(shell::UrlPattern::Component::hostname)));
  // Matching the split address and the text give the same answer; text that is no address
  // matches nothing.
  const bool matched = pattern->matches(address);
  FUZZ_CHECK(matched == (url && pattern->matches(*url)));
  return 0;
}
