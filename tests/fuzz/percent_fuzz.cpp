// Percent-decoding of request paths and header values: the strict reading refuses exactly what
// the lenient one keeps as written, and every byte written as an escape reads back as that byte.

#include <string>

#include "shell/core/base/percent.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string escape_every_byte(std::string_view text, bool lower) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0x0f];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const auto strict = shell::percent_decode(text);
  const std::string lenient = shell::percent_decode_lenient(text);

  FUZZ_CHECK(lenient.size() <= text.size());
  if (strict) FUZZ_CHECK(*strict == lenient);
  if (text.find('%') == std::string_view::npos) FUZZ_CHECK(strict && *strict == text);
  // Decoded once: a lenient reading that kept every "%" as written is the text itself.
  if (!strict && lenient.size() == text.size()) FUZZ_CHECK(lenient == text);
  for (bool lower : {false, true}) {
    FUZZ_CHECK(shell::percent_decode(escape_every_byte(lenient, lower)) == lenient);
  }
  return 0;
}
