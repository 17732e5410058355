#pragma once

// Remote URL patterns: the constructor-string form of the URL Pattern standard
// ("http://localhost:*", "https://*.example.com/app/*"), split into its eight components by the
// standard's constructor-string rules, with literal text, "\" escapes and "*" wildcards in every
// component. A component the text leaves out matches anything, and so does an empty or "/" path
// and an empty query or fragment; a pattern that names a host but no port matches only the
// scheme's default port ("https://example.com/" does not match "https://example.com:8080/").
// Named groups (":id", also inside "[...]"), regular-expression groups, "{...}" and modifiers
// ("*?", "*+", "**") are refused when the pattern is compiled rather than being matched wrongly,
// and so is what the standard itself refuses: a ":" that starts no group (write "\:", as in
// "http://[\:\:1]:*"), a "?" or "+" that modifies nothing, and an address without a scheme.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/base/error.h"

namespace shell {

// An address split into the eight components the patterns match, in the forms a browser
// reports them: lower-case scheme and host, no default port, "" for what the address lacks,
// and the characters a browser percent-encodes in the user name, password, path, query and
// fragment percent-encoded. An address without "//" after a scheme that is not special
// ("data:foobar") has an empty host and its text up to "?" or "#" as its path.
struct UrlComponents {
  std::string protocol;
  std::string username;
  std::string password;
  std::string hostname;
  std::string port;
  std::string pathname;
  std::string search;
  std::string hash;

  // nullopt for text that is not an absolute address (for instance the origin "null"), and for
  // text a browser would not report as it is: control characters, spaces, a "\", a "." or ".."
  // segment left in a path (as "%2e"), a host that is not ASCII.
  static std::optional<UrlComponents> split(std::string_view url);
  friend bool operator==(const UrlComponents&, const UrlComponents&) = default;
};

class UrlPattern {
 public:
  enum class Component { protocol, username, password, hostname, port, pathname, search, hash };

  static Result<UrlPattern> compile(std::string_view text);

  bool matches(const UrlComponents& url) const;
  // Splits `url` first; text that is not an address matches nothing.
  bool matches(std::string_view url) const;

  const std::string& source() const { return source_; }
  // One component's pattern after the defaults were applied ("*" for a component left out).
  const std::string& component(Component which) const { return components_[static_cast<std::size_t>(which)].text; }

  friend bool operator==(const UrlPattern& a, const UrlPattern& b) { return a.source_ == b.source_; }

 private:
  struct Part {
    bool wildcard = false;
    std::string literal;
  };
  struct ComponentPattern {
    std::string text;         // the pattern text, escapes kept
    std::vector<Part> parts;  // literal runs and "*"
    bool matches(std::string_view value) const;
  };

  std::string source_;
  std::array<ComponentPattern, 8> components_;
};

}  // namespace shell
