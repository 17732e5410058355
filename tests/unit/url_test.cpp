#include "shell/core/base/url.h"

#include <gtest/gtest.h>

namespace {

TEST(Url, SplitsAnAbsoluteAddress) {
  auto url = shell::Url::parse("https://localhost:3001/");
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, 3001);
  EXPECT_EQ(url->path, "/");
  EXPECT_FALSE(url->query);
  EXPECT_FALSE(url->fragment);

  auto full = shell::Url::parse("http://example.com/a/b?x=1#top");
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->port);
  EXPECT_EQ(full->path, "/a/b");
  EXPECT_EQ(full->query, "x=1");
  EXPECT_EQ(full->fragment, "top");
}

TEST(Url, RefusesTextThatIsNotAnAbsoluteUrl) {
  for (const char* text : {"", "localhost:3001/", "/index.html", "https://", "https://host:99999/", "://host/"}) {
    auto url = shell::Url::parse(text);
    EXPECT_FALSE(url) << text;
    if (!url) {
      EXPECT_TRUE(url.error().message.starts_with("invalid URL: ")) << url.error().message;
    }
  }
}

}  // namespace

namespace {

TEST(Url, HoldsWebHostsLowerCased) {
  auto web = shell::Url::parse("HTTPS://AppleID.Apple.COM:443/Path");
  ASSERT_TRUE(web);
  EXPECT_EQ(web->scheme, "https");
  EXPECT_EQ(web->host, "appleid.apple.com");
  EXPECT_EQ(web->path, "/Path");
  EXPECT_EQ(web->text.find("AppleID"), std::string::npos) << web->text;
}

}  // namespace
