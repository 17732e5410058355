/*
 * Tests the access matchers. GlobPattern compiles a shell-style pattern and matches it against
 * whole window labels. UrlPattern compiles a URL pattern, fills missing parts with "*" wildcards
 * and matches it part by part. UrlComponents::split breaks an address into those parts the way
 * browsers report them. compile answers an error instead of a pattern when the text is malformed
 * or uses syntax the matcher does not support, and each error message starts with a fixed prefix.
 */
#include "shell/core/access/glob.h"
#include "shell/core/access/url_pattern.h"

#include <gtest/gtest.h>

namespace {

using shell::GlobPattern;
using shell::UrlComponents;
using shell::UrlPattern;

TEST(GlobPattern, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // "*" matches any run, even an empty one or one with slashes, and "?" matches exactly one
  // character. "[...]" is a class with "!" for negation and ranges; a "]" right after "[" is
  // literal, and "**" acts like "*". Matching is case-sensitive and must cover the whole label, so
  // "main" refuses "main2".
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
    // source answers exactly the text that was compiled.
    EXPECT_EQ(glob->source(), c.pattern);
  }
}

TEST(GlobPattern, RefusesBrokenClasses) {
  // Unterminated classes and the reversed range z-a are refused at compile time rather than
  // matched.
  for (const char* text : {"win[", "win[0-9", "[!", "[z-a]"}) {
    auto glob = GlobPattern::compile(text);
    EXPECT_FALSE(glob) << text;
    if (!glob) {
      EXPECT_TRUE(glob.error().message.starts_with("invalid glob pattern")) << glob.error().message;
    }
  }
}

TEST(UrlPattern, MissingComponentsBecomeWildcards) {
  auto pattern = UrlPattern::compile("http://localhost:*");
  ASSERT_TRUE(pattern) << pattern.error().message;
  using C = UrlPattern::Component;
  EXPECT_EQ(pattern->component(C::protocol), "http");
  EXPECT_EQ(pattern->component(C::username), "*");
  EXPECT_EQ(pattern->component(C::password), "*");
  EXPECT_EQ(pattern->component(C::hostname), "localhost");
  EXPECT_EQ(pattern->component(C::port), "*");
  EXPECT_EQ(pattern->component(C::pathname), "*");
  EXPECT_EQ(pattern->component(C::search), "*");
  EXPECT_EQ(pattern->component(C::hash), "*");
  EXPECT_EQ(pattern->source(), "http://localhost:*");

  // An empty or "/" path and an empty query or fragment match anything too.
  for (const char* text : {"http://localhost:*/", "http://localhost:*/?#", "http://localhost:*#"}) {
    auto p = UrlPattern::compile(text);
    ASSERT_TRUE(p) << text << ": " << p.error().message;
    EXPECT_EQ(p->component(C::pathname), "*") << text;
    EXPECT_EQ(p->component(C::search), "*") << text;
    EXPECT_EQ(p->component(C::hash), "*") << text;
  }
  // An opaque URL such as mailto has no host part, so hostname stays empty instead of becoming
  // "*", while the path still becomes "*".
  auto opaque = UrlPattern::compile("mailto:*");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->component(C::hostname), "");
  EXPECT_EQ(opaque->component(C::pathname), "*");
}

TEST(UrlPattern, LocalhostOnAnyPortMatchesOnlyPlainHttpLocalhost) {
  auto pattern = UrlPattern::compile("http://localhost:*");
  ASSERT_TRUE(pattern);
  // Scheme and host are compared without case, a missing port is accepted under a "*" port, and
  // any path, query or fragment passes.
  const char* admitted[] = {
      "http://localhost:41234",
      "http://localhost:1",
      "http://localhost",
      "http://localhost:80/",
      "http://LOCALHOST:5173/index.html",
      "http://localhost:41234/reader/book?id=7&page=2#chapter-3",
      "http://localhost:41234/?",
      "HTTP://localhost:41234/a/b/c/",
  };
  for (const char* url : admitted) EXPECT_TRUE(pattern->matches(std::string_view(url))) << url;

  // Refused: another scheme, loopback IP spellings, lookalike or dotted hosts, a host hidden in
  // the path, a port past 65535, and text that is not an absolute URL.
  const char* refused[] = {
      "https://localhost:41234",
      "http://127.0.0.1:41234",
      "http://[::1]:41234",
      "http://localhost.evil.example:41234",
      "http://evil.example/localhost:41234",
      "http://localhost.:41234",
      "ws://localhost:41234",
      "http://example.com:41234",
      "null",
      "",
      "localhost:41234",
      "http://localhost:99999",
  };
  for (const char* url : refused) EXPECT_FALSE(pattern->matches(std::string_view(url))) << url;
}

TEST(UrlPattern, LiteralsAndWildcardsInEveryComponent) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  // For https, the default port 443 matches an explicit ":443" but not ":8443". Query and fragment
  // are literal parts that must match in full, and a backslash makes "*" literal.
  const Case cases[] = {
      {"https://*.example.com/app/*", "https://books.example.com/app/read?x=1", true},
      {"https://*.example.com/app/*", "https://example.com/app/read", false},
      {"https://*.example.com/app/*", "https://books.example.com/other", false},
      {"https://example.com:443/*", "https://example.com/x", true},
      {"https://example.com:8443/*", "https://example.com/x", false},
      {"https://example.com/app?lang=*", "https://example.com/app?lang=de", true},
      {"https://example.com/app?lang=*", "https://example.com/app?x=1", false},
      {"https://example.com/app?lang=*", "https://example.com/other?lang=de", false},
      {"https://example.com/*#top", "https://example.com/a#top", true},
      {"https://example.com/*#top", "https://example.com/a#bottom", false},
      {"https://user@example.com/*", "https://user@example.com/", true},
      {"https://user@example.com/*", "https://other@example.com/", false},
      {"https://Example.COM/*", "https://example.com/", true},
      {"http://*:*", "http://anything:8080/at/all", true},
      {"http://localhost:3000", "http://localhost:3001", false},
      {"http://localhost:*/a\\*b", "http://localhost/a*b", true},
      {"http://localhost:*/a\\*b", "http://localhost/aXb", false},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
    EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.matches) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPattern, RefusesWhatItCannotMatchFaithfully) {
  // Refused: no scheme, path-only or query-only text, syntax beyond literals and "*" such as
  // ":id", regex groups and braces, a bare "?" after the port, a bad or out-of-range port, an
  // unclosed bracket, spaces, and a trailing backslash.
  for (const char* text : {"", "/app/*", "?q=1", "http://localhost:*/:id",
                           "http://localhost:(\\d+)", "http://{a,b}.example.com", "http://localhost:*?",
                           "http://localhost:abc", "http://localhost:70000", "http://[::1:*",
                           "ht tp://localhost", "http://local host/", "http://localhost\\"}) {
    auto pattern = UrlPattern::compile(text);
    EXPECT_FALSE(pattern) << text;
    if (!pattern) {
      EXPECT_TRUE(pattern.error().message.starts_with("invalid URL pattern")) << pattern.error().message;
    }
  }
}

TEST(UrlComponents, SplitsTheWayBrowsersReportAddresses) {
  // split lowercases the scheme and host but keeps the case of user, password, path and fragment.
  // The default port 80 for http becomes empty, and the query and fragment lose their "?" and "#".
  auto parts = UrlComponents::split("HTTP://User:Pw@LocalHost:80/A/b?q=1#Frag");
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (UrlComponents{"http", "User", "Pw", "localhost", "", "/A/b", "q=1", "Frag"}));
  auto origin = UrlComponents::split("http://localhost:41234");
  ASSERT_TRUE(origin);
  // An address with no path gets "/", and the explicit non-default port is kept as text.
  EXPECT_EQ(*origin, (UrlComponents{"http", "", "", "localhost", "41234", "/", "", ""}));
  // "null", the origin browsers report for opaque pages, does not split into parts.
  EXPECT_FALSE(UrlComponents::split("null"));
}

}  // namespace
