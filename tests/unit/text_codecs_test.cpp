// The shared readers of outside text: UTF-8 checks and repairs, percent-decoding.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/core/base/percent.h"
#include "shell/core/base/utf8.h"

namespace {

using namespace std::string_literals;

constexpr const char* k_fffd = "\xEF\xBF\xBD";

// Each case: the bytes, whether they are UTF-8, and what the lossy reading makes of them.
struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Utf8, ChecksAndRepairsOnTheStandardsTerms) {
  const std::string r = k_fffd;
  const Utf8Case cases[] = {
      {"", true, ""},
      {"plain ASCII text that is longer than one word", true, "plain ASCII text that is longer than one word"},
      {"nul\0inside"s, true, "nul\0inside"s},
      {"\xC2\x80 \xDF\xBF", true, "\xC2\x80 \xDF\xBF"},                                // the two-byte range's ends
      {"\xE0\xA0\x80\xEF\xBF\xBF", true, "\xE0\xA0\x80\xEF\xBF\xBF"},                  // U+0800, U+FFFF
      {"\xED\x9F\xBF\xEE\x80\x80", true, "\xED\x9F\xBF\xEE\x80\x80"},                  // around the surrogates
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},  // U+10000, U+10FFFF
      {"\xEF\xBF\xBE", true, "\xEF\xBF\xBE"},                                          // a noncharacter is still text
      // Overlong forms: C0 and C1 never start a character; E0 and F0 with a low second byte.
      {"\xC0\xAF", false, r + r},
      {"\xC1\xBF", false, r + r},
      {"\xE0\x80\xAF", false, r + r + r},
      {"\xE0\x9F\xBF", false, r + r + r},
      {"\xF0\x8F\xBF\xBF", false, r + r + r + r},
      // UTF-16 surrogates written as UTF-8, alone or as a pair.
      {"\xED\xA0\x80", false, r + r + r},
      {"\xED\xBF\xBF", false, r + r + r},
      {"\xED\xA0\xBD\xED\xB2\xA9", false, r + r + r + r + r + r},
      // Past U+10FFFF, and bytes that never occur.
      {"\xF4\x90\x80\x80", false, r + r + r + r},
      {"\xF5\x80\x80\x80", false, r + r + r + r},
      {"a\xFF"
       "b\xFE",
       false, "a" + r + "b" + r},
      // A stray continuation byte, and sequences cut short: a cut one is a single replacement.
      {"\x80", false, r},
      {"a\xC3", false, "a" + r},
      {"\xE2\x82 x", false, r + " x"},
      {"\xF0\x9F\x93", false, r},
      {"\xF0\x9F\x93\xF0\x9F\x93\x96", false, r + "\xF0\x9F\x93\x96"},
      // An invalid byte after a long ASCII run, where the check goes eight bytes at a time.
      {"0123456789abcdef\xC3(", false, "0123456789abcdef" + r + "("},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(shell::is_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(shell::utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(c.bytes);
  }
}

// Each case: the text, its strict reading (nullopt: refused) and its lenient one.
struct PercentCase {
  std::string text;
  std::optional<std::string> strict;
  std::string lenient;
};

TEST(Percent, DecodesEscapesStrictlyOrAsTheUrlStandardDoes) {
  const PercentCase cases[] = {
      {"", "", ""},
      {"plain/path", "plain/path", "plain/path"},
      {"a%20b", "a b", "a b"},
      {"%2F%2f", "//", "//"},  // upper- and lower-case hex alike
      {"%C3%a9", "\xC3\xA9", "\xC3\xA9"},
      {"a%00b", "a\0b"s, "a\0b"s},         // NUL is a byte like any other
      {"%FF%80", "\xFF\x80", "\xFF\x80"},  // no UTF-8 check here
      {"%2525", "%25", "%25"},             // decoded once only
      {"%", std::nullopt, "%"},
      {"a%2", std::nullopt, "a%2"},  // cut short at the end
      {"%zz%41", std::nullopt, "%zzA"},
      {"%4g", std::nullopt, "%4g"},
      {"100%.html", std::nullopt, "100%.html"},
      {"%%41", std::nullopt, "%A"},
  };
  for (const PercentCase& c : cases) {
    EXPECT_EQ(shell::percent_decode(c.text), c.strict) << c.text;
    EXPECT_EQ(shell::percent_decode_lenient(c.text), c.lenient) << c.text;
  }
  EXPECT_EQ(shell::hex_digit_value('0'), 0);
  EXPECT_EQ(shell::hex_digit_value('f'), 15);
  EXPECT_EQ(shell::hex_digit_value('F'), 15);
  for (char c : {'g', 'G', '/', ':', '@', '`', '\0'}) EXPECT_EQ(shell::hex_digit_value(c), -1) << int(c);
}

}  // namespace
