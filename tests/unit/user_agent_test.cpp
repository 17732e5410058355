#include <gtest/gtest.h>

#include <algorithm>

#include "src/host/user_agent.h"

namespace {

TEST(UserAgent, FillsTheFiveFieldsAndSaysUnknownForWhatIsMissing) {
  EXPECT_EQ(pelsor::user_agent("0.1.3557", "6.1.0"), "PelsorDesktop/0.1.3557 linux 6.1.0 unix_x86_64");
  EXPECT_EQ(pelsor::user_agent(std::nullopt, "6.1.0"), "PelsorDesktop/Unknown linux 6.1.0 unix_x86_64");
  EXPECT_EQ(pelsor::user_agent("0.1.3557", std::nullopt), "PelsorDesktop/0.1.3557 linux Unknown unix_x86_64");
  // The version text is used as it stands, not parsed.
  EXPECT_EQ(pelsor::user_agent("not a version", "1.2.3"), "PelsorDesktop/not a version linux 1.2.3 unix_x86_64");
}

TEST(UserAgent, TakesThreeNumbersFromTheKernelRelease) {
  struct Case {
    const char* release;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"6.1.0-18-amd64", "6.1.0"},
      {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
      {"6.8", "6.8.0"},
      {"4", "4.0.0"},
      {"6.12.0+rc1", "6.12.0"},
      {"", std::nullopt},
      {"x6.1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pelsor::version_numbers(c.release), c.expected) << c.release;
  auto running = pelsor::os_version();
  ASSERT_TRUE(running);
  EXPECT_EQ(std::count(running->begin(), running->end(), '.'), 2);
}

}  // namespace
