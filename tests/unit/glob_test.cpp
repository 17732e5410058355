/*
 * Checks that GlobPattern::compile accepts patterns using *, ?, character ranges, negated classes
 * and bracketed literals, and that matches() tests the whole label case-sensitively. It also
 * checks that source() returns the pattern text unchanged. Unclosed or reversed classes must be
 * refused with an error whose message starts with "invalid glob pattern".
 */
#include "shell/core/access/glob.h"

#include <gtest/gtest.h>

namespace {

using shell::GlobPattern;

TEST(GlobPattern, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // "[]]" shows that a ] directly after [ is a class member, not the class's end. "[*]" matches
  // only a literal star. "main" against "main2" shows a match must cover the whole label.
  const Case cases[] = {
      {"*", "main", true},
      {"*", "", true},
      {"*", "any/label with spaces", true},
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main*", "main", true},
      {"main*", "main-settings", true},
      {"*-settings", "main-settings", true},
      {"*-settings", "main-settings-x", false},
      {"a*b*c", "aXXbYYbZZc", true},
      {"a*b*c", "aXXbYYcZZ", false},
      {"win?", "win1", true},
      {"win?", "win", false},
      {"win[0-9]", "win7", true},
      {"win[0-9]", "winx", false},
      {"win[!0-9]", "winx", true},
      {"win[!0-9]", "win7", false},
      {"[*]", "*", true},
      {"[*]", "a", false},
      {"[]]", "]", true},
      {"**", "anything", true},
  };
  for (const auto& c : cases) {
    auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error().message;
    EXPECT_EQ(glob->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    EXPECT_EQ(glob->source(), c.pattern);
  }
}

TEST(GlobPattern, RefusesBrokenClasses) {
  // Two unclosed classes, an unclosed negated class, and a range whose ends are reversed.
  for (const char* text : {"win[", "win[0-9", "[!", "[z-a]"}) {
    auto glob = GlobPattern::compile(text);
    EXPECT_FALSE(glob) << text;
    if (!glob) {
      EXPECT_TRUE(glob.error().message.starts_with("invalid glob pattern")) << glob.error().message;
    }
  }
}

}  // namespace
