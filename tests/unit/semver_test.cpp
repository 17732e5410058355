/*
 * Checks that shell::Version parses text into its fields, prints it back unchanged, refuses
 * malformed text with a message, and orders versions by precedence with build metadata taking
 * part. The ordering test takes chains of ascending versions and compares every pair in a chain,
 * so each comparison must agree with the pair's positions, and equality must hold only for a
 * version and itself.
 */
#include "shell/core/base/semver.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Version, ParsesTheFieldsAndKeepsTheNormalForm) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  // The largest 64-bit value is accepted as a major number; the refusal test has one more, which
  // overflows.
  const Case cases[] = {
      {"0.1.3557", 0, 1, 3557, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0+001", 1, 0, 0, "", "001"},
      {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto v = shell::Version::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    // The round trip also keeps leading zeros in build metadata, for example "001".
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(Version, RefusesTextThatIsNotASemanticVersion) {
  // Leading zeros in the core numbers or in a numeric pre-release identifier, empty identifiers,
  // an underscore, a second '+', and surrounding or leading extra characters must all fail.
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "v1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "1..3",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-01",
                           "1.2.3-a..b",
                           "1.2.3-a_b",
                           "1.2.3+a+b",
                           "-1.2.3",
                           "18446744073709551616.0.0",
                           "1.2.x"}) {
    auto v = shell::Version::parse(text);
    // to_string is called only when parsing wrongly succeeded, for the failure message.
    EXPECT_FALSE(v) << '"' << text << "\" parsed as " << (v ? v->to_string() : "");
    if (!v) {
      EXPECT_FALSE(v.error().message.empty());
    }
  }
}

TEST(Version, OrdersByPrecedenceWithBuildMetadataTakingPart) {
  // Each list is strictly ascending.
  const std::vector<std::vector<const char*>> chains = {
      // The Semantic Versioning 2.0.0 example chain.
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
       "1.0.0"},
      // Numbers compare as 64-bit values, not as text.
      {"0.1.3557", "0.1.3558", "0.2.0", "0.10.0", "1.0.0", "2.0.0", "10.0.0", "18446744073709551615.0.0"},
      {"0.0.9", "0.0.10", "0.1.0"},
      // Pre-release: digits below other identifiers, bytes for the others, more identifiers
      // greater, digit identifiers beyond 64 bits by value.
      {"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999", "1.0.0-100000000000000000000", "1.0.0--", "1.0.0-0a",
       "1.0.0-A", "1.0.0-Z", "1.0.0-a", "1.0.0-a.1", "1.0.0-a.1.0"},
      // Build metadata: none below some, and it ranks below every change of the version itself.
      {"0.1.3557-rc.1", "0.1.3557-rc.1+1", "0.1.3557", "0.1.3557+1", "0.1.3557+2", "0.1.3557+10", "0.1.3557+a",
       "0.1.3558-alpha", "0.1.3558"},
      // Build identifiers: leading zeros do not change the value, but between equal values more of
      // them is greater.
      {"1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+01", "1.0.0+001", "1.0.0+2", "1.0.0+010", "1.0.0+-", "1.0.0+exp",
       "1.0.0+exp.1", "1.0.0+exp.sha", "1.0.0+exp.sha.5114f85"},
  };
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      for (std::size_t j = 0; j < chain.size(); ++j) {
        auto a = shell::Version::parse(chain[i]);
        auto b = shell::Version::parse(chain[j]);
        ASSERT_TRUE(a && b) << chain[i] << " " << chain[j];
        // The expected ordering is the ordering of the two indices, so for example chain[2]
        // against chain[5] must compare less.
        auto expected = i <=> j;
        EXPECT_TRUE((*a <=> *b) == expected) << chain[i] << " vs " << chain[j];
        // Build identifiers that have equal values are still unequal: "1.0.0+0" and "1.0.0+00" sit
        // at different positions.
        EXPECT_EQ(*a == *b, i == j) << chain[i] << " vs " << chain[j];
      }
    }
  }
}

TEST(Version, EqualExactlyWhenEveryPartIsEqual) {
  // Two parses of the same text must compare equal, and neither may be less than the other.
  for (const char* text : {"0.1.3557", "1.0.0-rc.1", "1.0.0+001", "1.0.0-x.7+build.3"}) {
    auto a = shell::Version::parse(text);
    auto b = shell::Version::parse(text);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE((*a <=> *b) == 0) << text;
    EXPECT_FALSE(*a < *b) << text;
  }
}

}  // namespace
