/*
 * Checks the text of a permission identifier and words its failures. parse tests the text in a
 * fixed order: empty, reserved prefix, length, first character, each later character, then the
 * last character. The first rule broken picks the IdentifierError kind, and message turns that
 * kind into text.
 */
#include "shell/core/access/capability.h"

namespace shell {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string IdentifierError::message() const {
  switch (kind) {
    case Kind::empty: return "permission identifier is empty";
    case Kind::reserved_prefix:
      return "permission identifier starts with the reserved prefix \"" +
             std::string(PermissionIdentifier::k_reserved_prefix) + "\"";
    case Kind::too_long:
      return "permission identifier is " + std::to_string(length) + " characters long, at most " +
             std::to_string(PermissionIdentifier::k_max_length) + " are allowed";
    case Kind::invalid_format:
      return "permission identifier has an invalid format: it must start with an ASCII letter or "
             "digit and hold only ASCII letters, digits, '-' and ':', with no '-' next to a ':'";
    case Kind::multiple_separators: return "permission identifier holds more than one ':'";
    case Kind::trailing_hyphen: return "permission identifier ends with '-'";
    case Kind::prefix_without_base: return "permission identifier has nothing after its ':'";
  }
  // Reached only for a value outside the listed kinds.
  return "permission identifier is invalid";
}

std::expected<PermissionIdentifier, IdentifierError> PermissionIdentifier::parse(std::string text) {
  using Kind = IdentifierError::Kind;
  auto error = [](Kind kind, std::size_t length = 0) { return std::unexpected(IdentifierError{kind, length}); };

  if (text.empty()) return error(Kind::empty);
  if (text.starts_with(k_reserved_prefix)) return error(Kind::reserved_prefix);
  // Length counts bytes, and it is tested after the prefix, so a long reserved text reports
  // reserved_prefix.
  if (text.size() > k_max_length) return error(Kind::too_long, text.size());
  if (!is_ascii_alnum(text[0])) return error(Kind::invalid_format);

  // The core plug-ins' manifests are themselves named "core:<plug-in>".
  const bool core = text.starts_with("core:");
  // Stays 0 without a ':'. Position 0 never holds a real separator, because a ':' there fails the
  // first-character test.
  std::size_t separator = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    const char previous = text[i - 1];
    if (!is_ascii_alnum(c) && c != '-' && c != ':') return error(Kind::invalid_format);
    if ((previous == '-' && c == ':') || (previous == ':' && c == '-')) {
      return error(Kind::invalid_format);
    }
    if (c == ':') {
      // Identifiers starting "core:" may hold several ':', and separator ends at the last one.
      // Example: "core:window:default" gives separator 11 and prefix "core:window", while "a:b:c"
      // fails at its second ':'.
      if (separator != 0 && !core) return error(Kind::multiple_separators);
      separator = i;
    }
  }
  // "a-" passes the loop and fails here; "a-:" has already failed inside the loop.
  if (text.back() == '-') return error(Kind::trailing_hyphen);
  if (text.back() == ':') return error(Kind::prefix_without_base);
  return PermissionIdentifier(std::move(text), separator);
}

}  // namespace shell
