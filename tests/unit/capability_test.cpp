/*
 * Checks how PermissionIdentifier::parse reads a permission text. A text it accepts is split at
 * its last colon into a prefix and a base, and its accessors return those parts. A text it refuses
 * comes back as an error whose kind names the first rule broken. The cases pin that order: the
 * length is checked before any character, and a rule met while reading comes before one about the
 * end.
 */
#include "shell/core/access/capability.h"

#include <gtest/gtest.h>

namespace {

using Kind = shell::IdentifierError::Kind;
using shell::PermissionIdentifier;

TEST(PermissionIdentifier, SplitsAtTheLastColon) {
  struct Case {
    const char* text;
    const char* prefix;
    const char* base;
  };
  // A text without a colon has an empty prefix and the whole text as its base. With two colons, as
  // in "core:path:default", everything before the last colon is the prefix.
  const Case cases[] = {
      {"core:path:default", "core:path", "default"},
      {"fs:scope", "fs", "scope"},
      {"fs:allow-app-read-recursive", "fs", "allow-app-read-recursive"},
      {"core:window", "core", "window"},
      {"Deep-Link2:Allow-X", "Deep-Link2", "Allow-X"},
      {"default", "", "default"},
  };
  for (const auto& c : cases) {
    auto id = PermissionIdentifier::parse(c.text);
    ASSERT_TRUE(id) << c.text << ": " << id.error().message();
    EXPECT_EQ(id->text(), c.text);
    EXPECT_EQ(id->prefix(), c.prefix) << c.text;
    EXPECT_EQ(id->base(), c.base) << c.text;
  }
  // The separator is the index of the last colon: in "core:path:default" the colons sit at 4 and
  // 9, so the result is 9. A colon-less text gives 0, and has_prefix tells that case apart.
  EXPECT_EQ(PermissionIdentifier::parse("core:path:default")->separator(), 9u);
  EXPECT_EQ(PermissionIdentifier::parse("default")->separator(), 0u);
  EXPECT_FALSE(PermissionIdentifier::parse("default")->has_prefix());
}

TEST(PermissionIdentifier, RejectsWithTheFirstBrokenRule) {
  // 116 characters is the longest text accepted; one more gives too_long.
  const std::string at_limit = "a:" + std::string(114, 'b');
  ASSERT_EQ(at_limit.size(), 116u);
  EXPECT_TRUE(PermissionIdentifier::parse(at_limit));

  struct Case {
    std::string text;
    Kind kind;
  };
  // "corex:a:b" shows that two colons are refused whatever the prefix. In "fs:-a:b" the bad hyphen
  // is met before the second colon, so it wins.
  const Case cases[] = {
      {"", Kind::empty},
      {std::string(PermissionIdentifier::k_reserved_prefix) + "fs:x", Kind::reserved_prefix},
      {at_limit + "b", Kind::too_long},
      // The length is checked before the characters.
      {std::string(117, '%'), Kind::too_long},
      {"fs:", Kind::prefix_without_base},
      {"core:window:", Kind::prefix_without_base},
      {"fs:allow-", Kind::trailing_hyphen},
      {"fs:-allow", Kind::invalid_format},
      {"fs-:allow", Kind::invalid_format},
      {"-fs:allow", Kind::invalid_format},
      {":fs", Kind::invalid_format},
      {"fs:allow_read", Kind::invalid_format},
      {"fs:allow read", Kind::invalid_format},
      {"fs:allöw", Kind::invalid_format},
      {"fs:a:b", Kind::multiple_separators},
      {"corex:a:b", Kind::multiple_separators},
      // Found while reading, before the end is looked at.
      {"fs:a:b-", Kind::multiple_separators},
      {"fs:-a:b", Kind::invalid_format},
  };
  for (const auto& c : cases) {
    auto id = PermissionIdentifier::parse(c.text);
    ASSERT_FALSE(id) << c.text;
    EXPECT_EQ(id.error().kind, c.kind) << c.text << ": " << id.error().message();
  }
  // The error keeps the measured length, and its message quotes the number.
  EXPECT_EQ(PermissionIdentifier::parse(std::string(117, 'a')).error().length, 117u);
  EXPECT_NE(PermissionIdentifier::parse(std::string(117, 'a')).error().message().find("117"), std::string::npos);
  // A text shorter than the reserved prefix is never taken for it.
  EXPECT_TRUE(PermissionIdentifier::parse("shell-plugin"));
}

}  // namespace
