/*
 * Lower-cases and compares ASCII text byte by byte, changing only the letters "A" to "Z".
 */
#include "shell/core/base/ascii.h"

#include <algorithm>

namespace shell {

namespace {

// Bytes outside "A" to "Z", including every non-ASCII byte, pass through unchanged.
char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_char(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower_char(x) == lower_char(y); });
}

}  // namespace shell
