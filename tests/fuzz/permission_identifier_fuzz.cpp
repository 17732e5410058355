// Permission identifiers ("fs:scope", "core:window:default").

#include <string>

#include "shell/core/access/capability.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Accepts ASCII letters, digits, '-' and ':' only, so an accepted identifier holding '_', '.', a
// blank or any non-ASCII byte fails the loop below.
bool allowed_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::text(data, size));
  auto id = shell::PermissionIdentifier::parse(text);
  if (!id) {
    FUZZ_CHECK(!id.error().message().empty());
    // A too_long error reports the length of the whole input, not the limit; the text is built
    // from every fuzz byte, so that length equals size.
    if (id.error().kind == shell::IdentifierError::Kind::too_long) FUZZ_CHECK(id.error().length == size);
    return 0;
  }

  FUZZ_CHECK(id->text() == text);
  // An accepted identifier is never empty, fits k_max_length, and does not begin with the reserved
  // prefix.
  FUZZ_CHECK(!text.empty() && text.size() <= shell::PermissionIdentifier::k_max_length);
  FUZZ_CHECK(!text.starts_with(shell::PermissionIdentifier::k_reserved_prefix));
  for (char c : text) FUZZ_CHECK(allowed_char(c));
  FUZZ_CHECK(text.front() != '-' && text.front() != ':');
  FUZZ_CHECK(text.back() != '-' && text.back() != ':');
  FUZZ_CHECK(text.find("-:") == std::string::npos && text.find(":-") == std::string::npos);

  // Split at the last ':'; the parts put back together give the text.
  const std::size_t last_colon = text.rfind(':');
  // For "core:window:default" the last ':' is at index 11, so separator() is 11; "fs" has no ':'
  // and gives 0.
  FUZZ_CHECK(id->separator() == (last_colon == std::string::npos ? 0 : last_colon));
  FUZZ_CHECK(!id->base().empty() && id->base().find(':') == std::string_view::npos);
  if (id->has_prefix()) {
    FUZZ_CHECK(!id->prefix().empty());
    // "core:window:default" splits into prefix "core:window" and base "default", and joining them
    // with ':' restores the text.
    FUZZ_CHECK(std::string(id->prefix()) + ":" + std::string(id->base()) == text);
  } else {
    FUZZ_CHECK(id->prefix().empty() && id->base() == text);
  }
  // Only the core plug-ins' manifests hold a ':' of their own.
  if (id->prefix().find(':') != std::string_view::npos) FUZZ_CHECK(text.starts_with("core:"));
  return 0;
}
