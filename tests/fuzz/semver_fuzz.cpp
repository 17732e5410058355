// Versions: one per line. Each one read is in normal form already; any read versions are ordered
// consistently.

#include <compare>
#include <vector>

#include "shell/core/base/semver.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text(data, size);
  std::vector<shell::Version> versions;
  while (versions.size() < 3) {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    auto version = shell::Version::parse(line);
    if (version) {
      // The grammar admits one spelling per version (no leading zeros, no blanks).
      FUZZ_CHECK(version->to_string() == line);
      FUZZ_CHECK(shell::Version::parse(version->to_string()) == version);
      versions.push_back(std::move(*version));
    } else {
      FUZZ_CHECK(!version.error().message.empty());
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }

  for (const auto& a : versions) {
    for (const auto& b : versions) {
      const auto order = a <=> b;
      FUZZ_CHECK((order == 0) == (a == b));
      FUZZ_CHECK(reversed(order) == (b <=> a));
      for (const auto& c : versions) {
        if (a <= b && b <= c) FUZZ_CHECK(a <= c);
      }
    }
  }
  return 0;
}
