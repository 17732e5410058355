/*
 * Checks the host helpers. user_agent fills five fields and writes Unknown for a missing version,
 * and version_numbers reduces a kernel release to three numbers or nothing. new_window_policy
 * allows a new window only for one exact sign-in host. The app port can be set once per process.
 */
#include <gtest/gtest.h>

#include "src/host/app_port.h"
#include "src/host/new_window_policy.h"
#include "src/host/user_agent.h"

namespace {

TEST(UserAgent, FillsTheFiveFieldsAndSaysUnknownForWhatIsMissing) {
  // The result is the app version after the slash, then linux, the OS version and unix_x86_64. The
  // last field is the same in every case here.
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
      {"6.1.0-18-amd64", "6.1.0"}, {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
      {"6.8", "6.8.0"},            {"4", "4.0.0"},
      {"6.12.0+rc1", "6.12.0"},    {"", std::nullopt},
      {"x6.1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pelsor::version_numbers(c.release), c.expected) << c.release;
  auto running = pelsor::os_version();
  ASSERT_TRUE(running);
  // Two dots means the running kernel's release produced three numbers.
  EXPECT_EQ(std::count(running->begin(), running->end(), '.'), 2);
}

TEST(NewWindowPolicy, AllowsOnlyTheExactSignInHost) {
  struct Case {
    const char* url;
    shell::NewWindowResponse expected;
  };
  using enum shell::NewWindowResponse;
  // The host must match exactly, ignoring case; scheme (http or https), port, user info, path and
  // fragment do not matter. Subdomains, look-alike prefixes and suffixes, a parent domain, the
  // name inside a query, and a file URL are all denied.
  const Case cases[] = {
      {"https://appleid.apple.com/auth/authorize?client_id=x#frag", allow},
      {"http://appleid.apple.com/", allow},
      {"https://appleid.apple.com:8443/", allow},
      {"https://APPLEID.Apple.COM/sign-in", allow},
      {"https://user:pw@appleid.apple.com/", allow},
      {"https://idmsa.appleid.apple.com/", deny},
      {"https://evilappleid.apple.com/", deny},
      {"https://appleid.apple.com.example.net/", deny},
      {"https://apple.com/", deny},
      {"https://example.com/?next=appleid.apple.com", deny},
      {"file:///appleid.apple.com", deny},
  };
  for (const auto& c : cases) {
    auto url = shell::Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(pelsor::new_window_policy(*url, {}), c.expected) << c.url;
  }
}

TEST(AppPort, IsWrittenOnce) {
  // The port is process-wide state, so this test expects nothing earlier in the same process to
  // have set it.
  EXPECT_FALSE(pelsor::app_port());
  ASSERT_TRUE(pelsor::set_app_port(15123));
  EXPECT_EQ(pelsor::app_port(), 15123);
  auto again = pelsor::set_app_port(20000);
  ASSERT_FALSE(again);
  // The refused call names the value it rejected, and the first value stays in place.
  EXPECT_EQ(again.error().message, "Port already set: 20000");
  EXPECT_EQ(pelsor::app_port(), 15123);
}

}  // namespace
