#include "shell/core/access/url_pattern.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using shell::UrlComponents;
using shell::UrlPattern;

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
  auto opaque = UrlPattern::compile("mailto:*");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->component(C::hostname), "");
  EXPECT_EQ(opaque->component(C::pathname), "*");
}

TEST(UrlPattern, LocalhostOnAnyPortMatchesOnlyPlainHttpLocalhost) {
  auto pattern = UrlPattern::compile("http://localhost:*");
  ASSERT_TRUE(pattern);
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
  for (const char* text :
       {"", "/app/*", "?q=1", "http://localhost:*/:id", "http://localhost:(\\d+)", "http://{a,b}.example.com",
        "http://localhost:*?", "http://localhost:abc", "http://localhost:70000", "http://[::1:*", "ht tp://localhost",
        "http://local host/", "http://localhost\\"}) {
    auto pattern = UrlPattern::compile(text);
    EXPECT_FALSE(pattern) << text;
    if (!pattern) {
      EXPECT_TRUE(pattern.error().message.starts_with("invalid URL pattern")) << pattern.error().message;
    }
  }
}

// The constructor-string cases of the URL Pattern standard's own test data (web-platform-tests,
// urlpattern/resources/urlpatterntestdata.json), written out by hand: every entry whose pattern is
// one string without a base address or options, with its string inputs. Entries with component
// dictionaries, a base address or options are left out, as are dictionary inputs. `compiles`
// says what the standard does with the text; `supported` is false where the standard compiles a
// group, a named group or a modifier, which this compiler refuses as "not supported". The last
// rows are the standard's answers for texts the compiler used to read differently.
TEST(UrlPattern, FollowsTheStandardsConstructorStringCases) {
  struct Input {
    const char* url;
    bool matches;
  };
  struct Case {
    const char* pattern;
    bool compiles;
    bool supported;
    std::vector<Input> inputs;
  };
  const Case cases[] = {
      {"https://example.com:8080/foo?bar#baz", true, true, {{"https://example.com:8080/foo?bar#baz", true}}},
      {"/foo", false, true, {}},
      {"example.com/foo", false, true, {}},
      {"http{s}?://{*.}?example.com/:product/:endpoint", true, false, {}},
      {"https://example.com?foo", true, true, {{"https://example.com/?foo", true}}},
      {"https://example.com#foo", true, true, {{"https://example.com/#foo", true}}},
      {"https://example.com:8080?foo", true, true, {{"https://example.com:8080/?foo", true}}},
      {"https://example.com:8080#foo", true, true, {{"https://example.com:8080/#foo", true}}},
      {"https://example.com/?foo", true, true, {{"https://example.com/?foo", true}}},
      {"https://example.com/#foo", true, true, {{"https://example.com/#foo", true}}},
      {"https://example.com/*?foo", true, false, {}},
      {"https://example.com/*\\?foo", true, true, {{"https://example.com/?foo", true}}},
      {"https://example.com/:name?foo", true, false, {}},
      {"https://example.com/:name\\?foo", true, false, {}},
      {"https://example.com/(bar)?foo", true, false, {}},
      {"https://example.com/(bar)\\?foo", true, false, {}},
      {"https://example.com/{bar}?foo", true, false, {}},
      {"https://example.com/{bar}\\?foo", true, false, {}},
      {"https://example.com/", true, true, {{"https://example.com:8080/", false}}},
      {"data:foobar", false, true, {}},
      {"data\\:foobar", true, true, {{"data:foobar", true}}},
      {"https://{sub.}?example.com/foo", true, false, {}},
      {"https://{sub.}?example{.com/}foo", false, true, {}},
      {"{https://}example.com/foo", false, true, {}},
      {"https://(sub.)?example.com/foo", true, false, {}},
      {"https://(sub.)?example(.com/)foo", true, false, {}},
      {"(https://)example.com/foo", false, true, {}},
      {"https://{sub{.}}example.com/foo", false, true, {}},
      {"https://(sub(?:.))?example.com/foo", true, false, {}},
      {"file:///foo/bar", true, true, {{"file:///foo/bar", true}}},
      {"data:", true, true, {{"data:", true}}},
      {"foo://bar", true, true, {{"foo://bad_url_browser_interop", false}}},
      {"(caf\xc3\xa9)://foo", false, true, {}},
      {"https://example.com/foo?bar#baz", true, true, {}},
      {"https://foo\\:bar@example.com", true, true, {{"https://foo:bar@example.com", true}}},
      {"https://foo@example.com", true, true, {{"https://foo@example.com", true}}},
      {"https://\\:bar@example.com", true, true, {{"https://:bar@example.com", true}}},
      {"https://:user::pass@example.com", true, false, {}},
      {"https\\:foo\\:bar@example.com", true, true, {{"https:foo:bar@example.com", true}}},
      {"data\\:foo\\:bar@example.com", true, true, {{"data:foo:bar@example.com", true}}},
      {"https://foo{\\:}bar@example.com", true, false, {}},
      {"http://[\\:\\:1]/", true, true, {{"http://[::1]/", true}}},
      {"http://[\\:\\:1]:8080/", true, true, {{"http://[::1]:8080/", true}}},
      {"http://[\\:\\:a]/", true, true, {{"http://[::a]/", true}}},
      {"http://[:address]/", true, false, {}},
      {"http://[\\:\\:AB\\::num]/", true, false, {}},
      {"https://foo{{@}}example.com", false, true, {}},
      {"https://foo{@example.com", false, true, {}},
      {"data\\:text/javascript,let x = 100/:tens?5;", true, false, {}},

      {"http://localhost",
       true,
       true,
       {{"http://localhost", true}, {"http://localhost/app?x#y", true}, {"http://localhost:8080", false}}},
      {"https://example.com:443", true, true, {{"https://example.com", true}, {"https://example.com:8443", false}}},
      {"about:blank", false, true, {}},
      {"https://user:pw@example.com/", true, false, {}},
      {"https://example.com/foo+bar", false, true, {}},
      {"git+ssh://host/*", false, true, {}},
      {"http://[::1]:*", false, true, {}},
      {"http://[\\:\\:1]:*", true, true, {{"http://[::1]:41234/", true}, {"http://[::2]:41234/", false}}},
      {"https://example.com/**", true, false, {}},
      {"https://example.com/*+", true, false, {}},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::compile(c.pattern);
    if (!c.compiles || !c.supported) {
      ASSERT_FALSE(pattern) << c.pattern << " compiled";
      EXPECT_TRUE(pattern.error().message.starts_with("invalid URL pattern \"")) << pattern.error().message;
      if (!c.supported) {
        EXPECT_NE(pattern.error().message.find("not supported"), std::string::npos) << pattern.error().message;
      }
      continue;
    }
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
    for (const auto& input : c.inputs) {
      EXPECT_EQ(pattern->matches(std::string_view(input.url)), input.matches) << c.pattern << " vs " << input.url;
    }
  }
}

// An omitted port is the scheme's default port; the dot segments and characters an address never
// holds as they are do not become literal text that could never match.
TEST(UrlPattern, ReadsComponentsAsAddressesReportThem) {
  using C = UrlPattern::Component;
  auto no_port = UrlPattern::compile("https://example.com/app/*");
  ASSERT_TRUE(no_port);
  EXPECT_EQ(no_port->component(C::port), "");
  EXPECT_TRUE(no_port->matches(std::string_view("https://example.com/app/x")));
  EXPECT_FALSE(no_port->matches(std::string_view("https://example.com:444/app/x")));

  auto leading_zero = UrlPattern::compile("http://localhost:0080");
  ASSERT_TRUE(leading_zero);
  EXPECT_EQ(leading_zero->component(C::port), "");
  EXPECT_TRUE(leading_zero->matches(std::string_view("http://localhost/")));

  auto encoded = UrlPattern::compile("https://example.com/caf\xc3\xa9 bar?q=\xc3\xa9");
  ASSERT_TRUE(encoded) << encoded.error().message;
  EXPECT_TRUE(encoded->matches(std::string_view("https://example.com/caf%C3%A9%20bar?q=%C3%A9")));
  EXPECT_FALSE(encoded->matches(std::string_view("https://example.com/caf%c3%a9%20bar?q=%C3%A9")));

  for (const char* text : {"https://example.com/a/../b/*", "https://example.com/./*", "https://example.com/*/%2e%2E",
                           "https://ex\xc3\xa4mple.com/", "https://exa mple.com/", "https://example.com/\t"}) {
    auto refused = UrlPattern::compile(text);
    EXPECT_FALSE(refused) << text;
  }
}

TEST(UrlComponents, SplitsTheWayBrowsersReportAddresses) {
  auto parts = UrlComponents::split("HTTP://User:Pw@LocalHost:80/A/b?q=1#Frag");
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (UrlComponents{"http", "User", "Pw", "localhost", "", "/A/b", "q=1", "Frag"}));
  auto origin = UrlComponents::split("http://localhost:41234");
  ASSERT_TRUE(origin);
  EXPECT_EQ(*origin, (UrlComponents{"http", "", "", "localhost", "41234", "/", "", ""}));
  EXPECT_FALSE(UrlComponents::split("null"));

  // Without an authority, with a special scheme but no "//", and with what a browser encodes.
  EXPECT_EQ(*UrlComponents::split("data:text/plain,ab?q#f"),
            (UrlComponents{"data", "", "", "", "", "text/plain,ab", "q", "f"}));
  EXPECT_EQ(*UrlComponents::split("https:u:p@Host/x"), (UrlComponents{"https", "u", "p", "host", "", "/x", "", ""}));
  EXPECT_EQ(UrlComponents::split("file:s/u")->pathname, "/s/u");
  EXPECT_EQ(UrlComponents::split("https://h/caf\xc3\xa9{}?'#`")->pathname, "/caf%C3%A9%7B%7D");
  EXPECT_EQ(UrlComponents::split("https://h/?'")->search, "%27");
  for (const char* text : {"https://h/%2e%2E/x", "https://h/a\\b", "https://h/a\tb", "http://[::ffff:1.2.3.4]/"}) {
    EXPECT_FALSE(UrlComponents::split(text)) << text;
  }
}

}  // namespace
