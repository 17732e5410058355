#include <gtest/gtest.h>

#include "shell/plugins/updater/updater.h"

namespace {

using shell::updater::different_version_rule;
using shell::updater::newer_version_rule;

shell::Version v(const char* text) {
  auto parsed = shell::Version::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(shell::Version{});
}

TEST(VersionRule, TellsUpdatesFromTheRunningVersion) {
  struct Case {
    const char* running;
    const char* release;
    bool newer;
    bool different;
  };
  const Case cases[] = {
      {"0.1.3557", "0.1.3557", false, false},    {"0.1.3557", "0.1.3558", true, true},
      {"0.1.3557", "0.1.3556", false, true},     {"0.1.3557", "0.1.3557+1", true, true},
      {"0.1.3557", "0.1.3557+2", true, true},    {"0.1.3557+2", "0.1.3557", false, true},
      {"0.1.3557+1", "0.1.3557+01", true, true}, {"0.1.3557", "0.1.3557-rc.1", false, true},
      {"0.1.3557-rc.1", "0.1.3557", true, true}, {"0.1.3557-rc.1", "0.1.3557-rc.1", false, false},
      {"0.1.3557", "1.0.0", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newer_version_rule(v(c.running), v(c.release)), c.newer) << c.running << " -> " << c.release;
    EXPECT_EQ(different_version_rule(v(c.running), v(c.release)), c.different) << c.running << " -> " << c.release;
  }
}

}  // namespace
