// The updater's HTTP client against loopback servers: headers, redirects, TLS roots, proxies,
// time-outs.

#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/plugins/updater/http.h"
#include "shell/plugins/updater/tls_roots.h"
#include "tests/support/recording_server.h"

namespace {

using pelsor::testing::RecordingServer;
using pelsor::testing::Reply;
using pelsor::testing::TlsIdentity;
using shell::updater::Headers;
using shell::updater::HttpClient;
using shell::updater::ResponseHead;

// The outcome of one GET: the final head or the client's error, and the body bytes gathered until
// then.
struct Fetched {
  std::expected<ResponseHead, shell::updater::HttpError> head;
  std::string body;
};

// Builds a client from settings, turning a build failure into an HttpError so callers check one
// field. The head callback accepts every head, so the whole body is read. The default headers ask
// for JSON only.
Fetched fetch(const std::string& url, const shell::updater::RequestSettings& settings = {},
              const Headers& headers = {{"accept", "application/json"}}) {
  auto client = HttpClient::build(settings);
  if (!client) return {std::unexpected(shell::updater::HttpError{client.error().message}), {}};
  std::string body;
  auto head = client->get(
      url, headers, [](const ResponseHead&) { return true; },
      [&](std::span<const std::uint8_t> chunk) { body.append(chunk.begin(), chunk.end()); });
  return {std::move(head), std::move(body)};
}

// PELSOR_TEST_TLS_DIR comes from the build and names the folder of the test certificates and keys.
std::string tls_file(const char* name) { return std::string(PELSOR_TEST_TLS_DIR) + "/" + name; }

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied before it changes, and a null value unsets the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Restores the value seen at construction, or unsets the variable if it had none. Two ScopedEnv
  // on the same name must end in reverse order, as C++ scopes give, for the first value to come
  // back.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Kept as a pointer, not copied, so the name must outlive the object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Caller headers keep their order. accept is added only when no header of that name is given in
// any letter case, and user-agent likewise. A value with a line break, or a name with a space, is
// refused with the header named.
TEST(UpdaterRequestHeaders, CallerHeadersFirstThenAcceptUnlessGivenThenUserAgent) {
  using shell::updater::request_headers;
  EXPECT_EQ(
      *request_headers({{"X-One", "1"}, {"x-two", ""}}, "application/json"),
      (Headers{{"X-One", "1"}, {"x-two", ""}, {"accept", "application/json"}, {"user-agent", "pelsor-updater/1.0"}}));
  EXPECT_EQ(*request_headers({{"ACCEPT", "text/plain"}}, "application/octet-stream"),
            (Headers{{"ACCEPT", "text/plain"}, {"user-agent", "pelsor-updater/1.0"}}));
  EXPECT_EQ(*request_headers({{"User-Agent", "feed-probe/2"}}, "application/json"),
            (Headers{{"User-Agent", "feed-probe/2"}, {"accept", "application/json"}}));
  EXPECT_EQ(request_headers({{"x-bad", "a\r\nhost: elsewhere"}}, "application/json").error().message,
            "invalid HTTP header value for `x-bad`");
  EXPECT_EQ(request_headers({{"bad name", "a"}}, "application/json").error().message,
            "invalid HTTP header name `bad name`");
}

TEST(UpdaterHttpClient, SendsExactlyTheGivenHeadersInOrder) {
  RecordingServer server;
  server.on("/feed", Reply{.body = "{}"});
  // Passing accept and user-agent here shows that the client adds none of its own on top.
  auto fetched =
      fetch(server.base() + "/feed", {},
            {{"X-Custom", "one"}, {"x-empty", ""}, {"accept", "text/plain"}, {"user-agent", "pelsor-updater/1.0"}});
  ASSERT_TRUE(fetched.head) << fetched.head.error().message;
  EXPECT_EQ(fetched.head->status, 200);
  EXPECT_EQ(fetched.body, "{}");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // libcurl's own Host comes first; nothing else is added.
  std::vector<std::pair<std::string, std::string>> expected{{"Host", "127.0.0.1:" + std::to_string(server.port())},
                                                            {"X-Custom", "one"},
                                                            {"x-empty", ""},
                                                            {"accept", "text/plain"},
                                                            {"user-agent", "pelsor-updater/1.0"}};
  EXPECT_EQ(requests[0].headers, expected);
}

// /hop/k redirects to /hop/k+1, alternating 307 and 302, until /hop/11 answers. From /hop/1 that
// is ten redirects; from /hop/0 it is eleven.
TEST(UpdaterHttpClient, FollowsUpToTenRedirectsInARow) {
  RecordingServer server;
  for (int hop = 0; hop < 11; ++hop) {
    server.on("/hop/" + std::to_string(hop),
              Reply{.status = hop % 2 ? 302u : 307u, .headers = {{"Location", "/hop/" + std::to_string(hop + 1)}}});
  }
  server.on("/hop/11", Reply{.body = "arrived"});
  server.on("/relative/a", Reply{.status = 301, .headers = {{"Location", "b"}}});
  server.on("/relative/b", Reply{.status = 200, .body = "b"});

  auto ten = fetch(server.base() + "/hop/1");
  ASSERT_TRUE(ten.head) << ten.head.error().message;
  EXPECT_EQ(ten.body, "arrived");
  EXPECT_EQ(ten.head->status, 200);

  auto eleven = fetch(server.base() + "/hop/0");
  ASSERT_FALSE(eleven.head);
  EXPECT_EQ(eleven.head.error().message, "Maximum (10) redirects followed");
  // The limit is reached before any body, so the error is not marked in_body.
  EXPECT_FALSE(eleven.head.error().in_body);

  // The relative Location "b" resolves against /relative/a to /relative/b.
  auto relative = fetch(server.base() + "/relative/a");
  ASSERT_TRUE(relative.head);
  EXPECT_EQ(relative.body, "b");
}

// Only the final head reaches the callback: the 500 carries X-Final but not the 302's X-Hop.
// Returning false leaves the 100000-byte body unread, and get still answers the head, since a 500
// is no error of the client.
TEST(UpdaterHttpClient, TheFinalHeadReachesTheCallerOnceAndMayLeaveTheBodyUnread) {
  RecordingServer server;
  server.on("/moved", Reply{.status = 302, .headers = {{"Location", "/gone"}, {"X-Hop", "first"}}});
  server.on("/gone", Reply{.status = 500, .headers = {{"X-Final", "yes"}}, .body = std::string(100000, 'x')});
  auto client = HttpClient::build({});
  ASSERT_TRUE(client);
  int heads = 0;
  std::size_t read = 0;
  auto head = client->get(
      server.base() + "/moved", {},
      [&](const ResponseHead& h) {
        ++heads;
        EXPECT_EQ(h.status, 500);
        EXPECT_EQ(h.header("x-final"), "yes");
        EXPECT_FALSE(h.header("X-Hop"));
        return false;
      },
      [&](std::span<const std::uint8_t> chunk) { read += chunk.size(); });
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 500);
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(read, 0u);
}

// A chunked body that ends in trailers calls the head callback once, and the chunked head has no
// Content-Length.
TEST(UpdaterHttpClient, TrailersOfAChunkedBodyAreNoSecondHead) {
  RecordingServer server;
  server.on("/chunked", Reply{.pieces = {"one ", "two"}, .chunked = true, .trailers = {{"X-Checksum", "abc"}}});
  auto client = HttpClient::build({});
  ASSERT_TRUE(client);
  int heads = 0;
  std::string body;
  auto head = client->get(
      server.base() + "/chunked", {{"TE", "trailers"}},
      [&](const ResponseHead& h) {
        ++heads;
        EXPECT_FALSE(h.header("Content-Length"));
        return true;
      },
      [&](std::span<const std::uint8_t> chunk) { body.append(chunk.begin(), chunk.end()); });
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(body, "one two");
}

TEST(UpdaterHttpClient, TrustsTheBuiltInRootsOnly) {
  // The test root is built in besides the bundle of public roots.
  std::string_view roots = shell::updater::builtin_tls_roots();
  EXPECT_GT(roots.size(), 100000u);
  EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_TRUE(roots.ends_with("-----END CERTIFICATE-----\n"));

  // localhost.crt chains to the built-in test root, so fetching by name and by the loopback
  // address both succeed.
  RecordingServer trusted(TlsIdentity::from_files(tls_file("localhost.crt"), tls_file("localhost.key")));
  trusted.on("/feed", Reply{.body = "secure"});
  auto fetched = fetch(trusted.base() + "/feed");
  ASSERT_TRUE(fetched.head) << fetched.head.error().message;
  EXPECT_EQ(fetched.body, "secure");
  auto by_address = fetch("https://127.0.0.1:" + std::to_string(trusted.port()) + "/feed");
  ASSERT_TRUE(by_address.head) << by_address.head.error().message;

  // Pointing the system's CA variables at the self-signed certificate changes nothing.
  ScopedEnv ssl_file("SSL_CERT_FILE", tls_file("untrusted.crt").c_str());
  ScopedEnv curl_bundle("CURL_CA_BUNDLE", tls_file("untrusted.crt").c_str());
  RecordingServer untrusted(TlsIdentity::from_files(tls_file("untrusted.crt"), tls_file("untrusted.key")));
  untrusted.on("/feed", Reply{.body = "unchecked"});
  // The self-signed certificate is refused even with both CA variables naming it, and no request
  // reaches that server.
  auto refused = fetch(untrusted.base() + "/feed");
  ASSERT_FALSE(refused.head);
  EXPECT_EQ(refused.head.error().message, "SSL certificate problem: self-signed certificate");
  EXPECT_TRUE(untrusted.requests().empty());
}

// feed.invalid cannot resolve, so an answer can come only from the proxy. NO_PROXY, set in both
// letter cases, names that host, yet the given proxy is still used.
TEST(UpdaterHttpClient, AGivenProxyServesEveryAddressAndNoProxyDoesNotApply) {
  RecordingServer proxy;
  proxy.on("http://feed.invalid/manifest.json", Reply{.body = "via proxy"});
  ScopedEnv no_proxy("NO_PROXY", "feed.invalid");
  ScopedEnv no_proxy_lower("no_proxy", "feed.invalid");
  auto fetched = fetch("http://feed.invalid/manifest.json", {.proxy = proxy.base()});
  ASSERT_TRUE(fetched.head) << fetched.head.error().message;
  EXPECT_EQ(fetched.body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxied request carries the full address as its target.
  EXPECT_EQ(proxy.requests()[0].target, "http://feed.invalid/manifest.json");

  // "host:port" names an HTTP proxy.
  auto bare = fetch("http://feed.invalid/manifest.json", {.proxy = "127.0.0.1:" + std::to_string(proxy.port())});
  ASSERT_TRUE(bare.head) << bare.head.error().message;
  EXPECT_EQ(bare.body, "via proxy");
}

TEST(UpdaterHttpClient, AProxyTextThatNamesNoProxyStopsBeforeAnyRequest) {
  // An unsupported scheme, an unclosed IPv6 bracket and a port above 65535 all fail in build,
  // before any request.
  for (const char* text : {"ftp://127.0.0.1:21", "http://[::1", "http://127.0.0.1:99999"}) {
    auto client = HttpClient::build({.proxy = text});
    ASSERT_FALSE(client) << text;
    EXPECT_TRUE(client.error().message.starts_with("invalid proxy: ")) << client.error().message;
  }
  EXPECT_EQ(HttpClient::build({.proxy = "ftp://127.0.0.1:21"}).error().message,
            "invalid proxy: Unsupported proxy scheme for \"ftp://127.0.0.1:21\"");
}

// Clearing these first leaves the variable under test as the only proxy setting in the
// environment; ScopedEnv puts each back at the end.
TEST(UpdaterHttpClient, TakesTheProxyFromTheEnvironmentInEitherCase) {
  RecordingServer proxy;
  proxy.on("http://feed.invalid/manifest.json", Reply{.body = "via environment"});
  ScopedEnv lower("http_proxy", nullptr);
  ScopedEnv cgi("REQUEST_METHOD", nullptr);
  ScopedEnv no_proxy("NO_PROXY", nullptr);
  ScopedEnv no_proxy_lower("no_proxy", nullptr);
  {
    // Upper-case HTTP_PROXY alone is enough for a plain http address.
    ScopedEnv upper("HTTP_PROXY", proxy.base().c_str());
    auto fetched = fetch("http://feed.invalid/manifest.json");
    ASSERT_TRUE(fetched.head) << fetched.head.error().message;
    EXPECT_EQ(fetched.body, "via environment");
  }
  {
    ScopedEnv all("ALL_PROXY", proxy.base().c_str());
    auto fetched = fetch("http://feed.invalid/manifest.json");
    ASSERT_TRUE(fetched.head) << fetched.head.error().message;
    EXPECT_EQ(fetched.body, "via environment");
    // NO_PROXY exempts the host: it is then asked directly, and does not exist.
    ScopedEnv exempt("NO_PROXY", "feed.invalid");
    auto direct = fetch("http://feed.invalid/manifest.json");
    ASSERT_FALSE(direct.head);
    EXPECT_EQ(direct.head.error().message, "Could not resolve host: feed.invalid");
  }
  // Two requests reached the proxy, from HTTP_PROXY and ALL_PROXY; the exempted one went nowhere.
  EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST(UpdaterHttpClient, ATimeOutCoversTheWholeRequest) {
  RecordingServer server;
  server.on("/slow", Reply{.body = "late", .delay = std::chrono::milliseconds(800)});
  // The 200 ms limit runs out during the 800 ms delay.
  auto fetched = fetch(server.base() + "/slow", {.timeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(fetched.head);
  EXPECT_TRUE(fetched.head.error().message.starts_with("Operation timed out after ")) << fetched.head.error().message;

  // The head comes at once and the body, a piece every 30 ms, takes far longer than the time-out;
  // the time-out leaves the head room enough on a busy machine.
  server.on("/trickle", Reply{.pieces = std::vector<std::string>(100, "a")});
  // 100 pieces at 30 ms each take some 3 s, so the 1000 ms limit runs out while the body is read
  // and the error is marked in_body.
  auto broken = fetch(server.base() + "/trickle", {.timeout = std::chrono::milliseconds(1000)});
  ASSERT_FALSE(broken.head);
  EXPECT_TRUE(broken.head.error().in_body);
}

TEST(UpdaterHttpClient, KnowsTheStandardReasonPhrases) {
  using shell::updater::reason_phrase;
  // reason_phrase answers an optional: a phrase for a registered status, and nothing for 599 or
  // 306.
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_FALSE(reason_phrase(599));
  EXPECT_FALSE(reason_phrase(306));
}

}  // namespace
