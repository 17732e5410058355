#include "shell/plugins/updater/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::updater::base64_decode;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, DecodesTheStandardAlphabetWithPadding) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string(3, '\0')},
      {"//8=", "\xff\xff"},
  };
  for (const auto& c : cases) {
    auto bytes = base64_decode(c.text);
    ASSERT_TRUE(bytes) << c.text << ": " << bytes.error().message;
    EXPECT_EQ(as_text(*bytes), c.bytes) << c.text;
  }
}

TEST(Base64, RefusesWithTheMessageForTheFault) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      // Characters outside the alphabet, the URL-safe ones and white space included.
      {"Zm9v!A==", "Invalid symbol 33, offset 4."},
      {"Zm9-", "Invalid symbol 45, offset 3."},
      {"Zm9_", "Invalid symbol 95, offset 3."},
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm9v ", "Invalid symbol 32, offset 4."},
      {"\xc3\xa9Zm9", "Invalid symbol 195, offset 0."},
      // "=" anywhere but at the end.
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Z=9v", "Invalid symbol 61, offset 1."},
      {"=Zm9", "Invalid symbol 61, offset 0."},
      // One symbol left over cannot hold a byte, with or without padding after it.
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vY=", "Invalid input length: 6"},
      {"Zm9vY==", "Invalid input length: 7"},
      // Padding missing, short or in excess.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"Zm9v==", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"Z===", "Invalid padding"},
      {"====", "Invalid padding"},
      {"=", "Invalid padding"},
      // Bits past the last byte must be zero: "Zh==" and "Zm9=" would decode to "f" and "fo" too.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYmF/", nullptr},
  };
  for (const auto& c : cases) {
    auto bytes = base64_decode(c.text);
    if (c.message == nullptr) {
      EXPECT_TRUE(bytes) << c.text;
      continue;
    }
    ASSERT_FALSE(bytes) << c.text << " decoded";
    EXPECT_EQ(bytes.error().message, c.message) << c.text;
  }
}

TEST(Base64, ReportsTheFirstFaultWhenThereAreSeveral) {
  // A stray symbol is reported before a length or padding fault further on.
  EXPECT_EQ(base64_decode("Z!").error().message, "Invalid symbol 33, offset 1.");
  EXPECT_EQ(base64_decode("Zm9v*Zm9v$").error().message, "Invalid symbol 42, offset 4.");
  // Missing padding is reported before the last symbol's stray bits.
  EXPECT_EQ(base64_decode("Zh").error().message, "Invalid padding");
}

}  // namespace
