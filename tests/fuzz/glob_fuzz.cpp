// Glob patterns of window and webview labels: a pattern, a NUL, then the label to match.
// Matching is compared with a plain dynamic-programming matcher written from the documented
// grammar.

#include <bitset>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/access/glob.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// One pattern element: "*" (any run) or a set of the bytes one character may be.
struct Element {
  bool any_run = false;
  std::bitset<256> accepts;
};

std::optional<std::vector<Element>> reference_compile(std::string_view pattern) {
  std::vector<Element> elements;
  for (std::size_t i = 0; i < pattern.size();) {
    Element e;
    const char c = pattern[i];
    if (c == '*') {
      e.any_run = true;
      ++i;
    } else if (c == '?') {
      e.accepts.set();
      ++i;
    } else if (c == '[') {
      std::size_t j = i + 1;
      const bool negated = j < pattern.size() && pattern[j] == '!';
      if (negated) ++j;
      std::size_t members = 0;
      // A "]" first in the class is a member.
      for (bool first = true; j < pattern.size() && (first || pattern[j] != ']'); first = false) {
        auto low = static_cast<unsigned char>(pattern[j]);
        auto high = low;
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          high = static_cast<unsigned char>(pattern[j + 2]);
          if (high < low) return std::nullopt;
          j += 3;
        } else {
          ++j;
        }
        for (unsigned b = low; b <= high; ++b) e.accepts.set(b);
        ++members;
      }
      if (j >= pattern.size() || members == 0) return std::nullopt;
      if (negated) e.accepts.flip();
      i = j + 1;
    } else {
      e.accepts.set(static_cast<unsigned char>(c));
      ++i;
    }
    elements.push_back(e);
  }
  return elements;
}

bool reference_matches(const std::vector<Element>& elements, std::string_view text) {
  // can[j]: the elements so far can take exactly the first j characters.
  std::vector<bool> can(text.size() + 1, false);
  can[0] = true;
  for (const Element& e : elements) {
    std::vector<bool> next(text.size() + 1, false);
    for (std::size_t j = 0; j <= text.size(); ++j) {
      if (e.any_run) {
        next[j] = can[j] || (j > 0 && next[j - 1]);
      } else if (j > 0) {
        next[j] = can[j - 1] && e.accepts.test(static_cast<unsigned char>(text[j - 1]));
      }
    }
    can = std::move(next);
  }
  return can[text.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [pattern, label] = fuzz::split_at_nul(fuzz::text(data, size));
  auto glob = shell::GlobPattern::compile(pattern);
  auto reference = reference_compile(pattern);
  FUZZ_CHECK(glob.has_value() == reference.has_value());
  if (!glob) {
    FUZZ_CHECK(glob.error().message.starts_with("invalid glob pattern \""));
    return 0;
  }
  FUZZ_CHECK(glob->source() == pattern);
  FUZZ_CHECK(glob->matches(label) == reference_matches(*reference, label));
  // A label made of the pattern's own literal text is matched when the pattern has no specials.
  if (pattern.find_first_of("*?[") == std::string_view::npos) FUZZ_CHECK(glob->matches(pattern));
  return 0;
}
