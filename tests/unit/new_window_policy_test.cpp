/*
 * Checks that new_window_policy allows a window only when the URL's host equals the single sign-in
 * host, whatever the scheme among http and https, port, path, query, fragment, userinfo or letter
 * case. It denies subdomains, look-alike prefixes and suffixes, the parent domain, the host only
 * in a query, and file URLs.
 */
#include <gtest/gtest.h>

#include "src/host/new_window_policy.h"

namespace {

TEST(NewWindowPolicy, AllowsOnlyTheExactSignInHost) {
  struct Case {
    const char* url;
    shell::NewWindowResponse expected;
  };
  using enum shell::NewWindowResponse;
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

}  // namespace
