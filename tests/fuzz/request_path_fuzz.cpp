// Request paths of the loopback asset server: any path yields the documented candidate keys.

#include "shell/core/assets/request_path.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto candidates = shell::asset_key_candidates(fuzz::text(data, size));

  FUZZ_CHECK(candidates.size() == 3 || candidates.size() == 4);
  const std::string& key = candidates[0];
  FUZZ_CHECK(key.starts_with('/'));
  FUZZ_CHECK(candidates[1] == key + ".html");
  FUZZ_CHECK(candidates[2] == key + "/index.html");
  // The site's index comes last, unless the path named it already.
  if (candidates.size() == 4) {
    FUZZ_CHECK(candidates[3] == "/index.html" && key != "/index.html");
  } else {
    FUZZ_CHECK(key == "/index.html");
  }
  return 0;
}
