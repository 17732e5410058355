/*
 * Decodes percent escapes, either strictly, refusing bad escapes, or leniently, keeping them as
 * text, through one shared loop in decode_into.
 */
#include "shell/core/base/percent.h"

namespace shell {

namespace {

// Decodes into `out`; false at the first malformed escape when `strict`, which is then kept
// as it stands otherwise.
bool decode_into(std::string_view text, bool strict, std::string& out) {
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist: with "%4" at the end of the text, high and low are -1, so no read
    // goes past the end.
    const int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      if (strict) return false;
      // Only the "%" is emitted here; the characters after it are copied on later passes, so
      // "100%.html" stays "100%.html".
      out.push_back('%');
      continue;
    }
    // "%2f" gives 2 * 16 + 15 = 47, the byte "/".
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  if (!decode_into(text, true, out)) return std::nullopt;
  return out;
}

std::string percent_decode_lenient(std::string_view text) {
  std::string out;
  decode_into(text, false, out);
  return out;
}

}  // namespace shell
