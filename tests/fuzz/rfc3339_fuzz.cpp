// The release date of a release manifest (RFC 3339).

#include <string>

#include "shell/plugins/updater/manifest.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  auto date = shell::updater::parse_rfc3339(text);
  if (!date) {
    FUZZ_CHECK(!date.error().message.empty());
    return 0;
  }
  // The normal form differs from the text only in the case of "T" and "Z", and is its own
  // normal form.
  const std::string& normal = date->rfc3339;
  FUZZ_CHECK(normal.size() == text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (normal[i] != text[i]) FUZZ_CHECK((text[i] == 't' && normal[i] == 'T') || (text[i] == 'z' && normal[i] == 'Z'));
  }
  auto again = shell::updater::parse_rfc3339(normal);
  FUZZ_CHECK(again && *again == *date);
  return 0;
}
