
/*
 * Tests a loopback HTTP server that answers GET and HEAD requests from a read-only asset table,
 * along with the helpers it relies on: request-path mapping, content types, Accept-Encoding
 * parsing, a cache of inflated files and an idle-release timer. A suite fixture starts one server
 * on a free port over an in-memory bundle, and every TEST_F case shares it. Other tests start
 * their own servers with chosen timeouts, cache budgets or release delays. Small socket helpers
 * send raw bytes and read until the server closes or a given text arrives. Their time ceilings
 * exist only to stop a failing test from hanging.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "shell/core/assets/content_type.h"
#include "shell/core/assets/request_path.h"
#include "shell/platform/free_port.h"
#include "shell/plugins/localhost/asset_server.h"
#include "shell/plugins/localhost/idle_release.h"
#include "shell/plugins/localhost/inflated_files.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/memory_assets.h"
#include "tests/unit/http_client.h"

namespace {

using namespace std::chrono_literals;
using pelsor::testing::brotli_decompress;
using pelsor::testing::connect_loopback;
using pelsor::testing::http_request;
using pelsor::testing::MemoryAssets;
using pelsor::testing::raw_exchange;
using shell::localhost::AssetServer;
using shell::localhost::IdleRelease;
using shell::localhost::InflatedFiles;

// The fixed seed gives the same bytes on every run. Random bytes barely compress, so the 3 MiB
// "/sample.mp3" stays about that large in both its stored and inflated forms, which makes its
// answers span many sends.
std::string incompressible(std::size_t size) {
  std::mt19937_64 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Built once as a function-local static and shared by the fixture and the expectations. The
// entries cover bracketed names, a ".gz" in the middle of a name, an empty file and a binary file.
// That binary entry is built with an explicit length of 8 because its literal holds NUL bytes.
const std::map<std::string, std::string>& bundle() {
  static const std::map<std::string, std::string> files{
      {"/index.html", "<!doctype html><title>index</title>"},
      {"/about.html", "<!doctype html><title>about</title>"},
      {"/docs/index.html", "<!doctype html><title>docs</title>"},
      {"/assets/app-1a2b3c4d.js", "console.log('app');"},
      {"/assets/app-1a2b3c4d.js.map", "{\"version\":3}"},
      {"/fonts/inter[wght].woff2", "wOF2 font bytes"},
      {"/sql-wasm.wasm", std::string("\0asm\1\0\0\0", 8)},
      {"/kit/PDFNetC.gz.js.mem", "memory image"},
      {"/empty.css", ""},
      {"/sample.mp3", incompressible(3 * 1024 * 1024)},
  };
  return files;
}

// Throws instead of using ASSERT because gtest's fatal assertions can only return from void
// functions, and this one returns the port.
std::uint16_t free_port() {
  auto port = shell::platform::find_free_port();
  if (!port) throw std::runtime_error("no free port");
  return *port;
}

class LocalhostServer : public ::testing::Test {
 protected:
  // Starts a single server for the whole suite. TearDownTestSuite deletes the server before the
  // assets it was started on.
  static void SetUpTestSuite() {
    assets_ = new MemoryAssets(bundle());
    port_ = free_port();
    auto server = AssetServer::start(*assets_, port_);
    if (!server) throw std::runtime_error(server.error().message);
    // Takes the server out of its owning handle so it lives across every test in the suite until
    // TearDownTestSuite deletes it.
    server_ = server->release();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete assets_;
  }

  static inline MemoryAssets* assets_ = nullptr;
  static inline AssetServer* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
};

// The root expands to "/index.html" followed by the ".html" and "/index.html" suffix fallbacks. A
// directory such as "/docs/" loses its trailing slash, then yields the key, key.html and
// key/index.html, and finally falls back to the root "/index.html".
TEST(RequestPath, BuildsTheAssetKeyAndItsFallbacks) {
  using shell::asset_key_candidates;
  using V = std::vector<std::string>;
  EXPECT_EQ(asset_key_candidates("/"), (V{"/index.html", "/index.html.html", "/index.html/index.html"}));
  EXPECT_EQ(asset_key_candidates(""), asset_key_candidates("/"));
  EXPECT_EQ(asset_key_candidates("/docs/"), (V{"/docs", "/docs.html", "/docs/index.html", "/index.html"}));
  // Only one trailing "/" goes, and it goes before decoding.
  EXPECT_EQ(asset_key_candidates("/a//").front(), "/a/");
  // The decoded "%2F" is not stripped, because stripping happens before decoding.
  EXPECT_EQ(asset_key_candidates("/a%2F").front(), "/a/");
  EXPECT_EQ(asset_key_candidates("/f/inter%5Bwght%5D.woff2").front(), "/f/inter[wght].woff2");
  // A target without a leading slash gets one, whether the slash is missing or arrives only after
  // decoding "%2F".
  EXPECT_EQ(asset_key_candidates("app.js").front(), "/app.js");
  EXPECT_EQ(asset_key_candidates("%2Fapp.js").front(), "/app.js");
  // Malformed escapes are kept literally rather than rejected.
  EXPECT_EQ(asset_key_candidates("/%zz%4").front(), "/%zz%4");
  // "%00" decodes to a real NUL, so the expected key needs an explicit length of 4.
  EXPECT_EQ(asset_key_candidates("/a%00b").front(), std::string("/a\0b", 4));
}

// The type is chosen by the last extension, and case does not matter: ".CSS" is CSS, ".js.map" is
// JSON and ".gz.js.mem" is octet-stream. Unknown extensions, names with no extension, and a dot
// that appears only in a directory name all give application/octet-stream.
TEST(ContentType, FollowsTheFileName) {
  using shell::content_type_for;
  for (auto [name, type] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"/index.html", "text/html"},
           {"/assets/app.js", "text/javascript"},
           {"/assets/app.CSS", "text/css"},
           {"/manifest.webmanifest", "application/manifest+json"},
           {"/data.json", "application/json"},
           {"/sql-wasm.wasm", "application/wasm"},
           {"/a.png", "image/png"},
           {"/a.svg", "image/svg+xml"},
           {"/a.webp", "image/webp"},
           {"/favicon.ico", "image/x-icon"},
           {"/f.woff2", "font/woff2"},
           {"/f.ttf", "font/ttf"},
           {"/sample.mp3", "audio/mpeg"},
           {"/app.js.map", "application/json"},
           {"/PDFNetC.gz.js.mem", "application/octet-stream"},
           {"/robots.txt", "text/plain"},
           {"/pdf/iframe.aspx", "application/octet-stream"},
           {"/LICENSE", "application/octet-stream"},
           {"/dir.d/file", "application/octet-stream"},
       }) {
    EXPECT_EQ(content_type_for(name), type) << name;
  }
}

// "br" matches case-insensitively, with spaces around it and with any q above zero, even q=0.001.
// Brotli is refused for q=0 in any spelling, for "brotli" as a coding name, for br given only as a
// parameter of gzip, and for a bare "*".
TEST(ContentType, RecognisesBrotliInAcceptEncoding) {
  using shell::accepts_brotli;
  for (std::string_view yes : {"br", "gzip, deflate, br", "BR", "gzip;q=1.0, br;q=0.5", " br ; q=1", "br;q=0.001"}) {
    EXPECT_TRUE(accepts_brotli(yes)) << yes;
  }
  for (std::string_view no : {"", "gzip, deflate", "br;q=0", "br; q=0.000", "brotli", "gzip;br", "*"}) {
    EXPECT_FALSE(accepts_brotli(no)) << no;
  }
}

// Every target here answers 200 with the body of the expected key. Anything that maps to no file
// falls back to "/index.html": mismatched case, a double slash, traversal (plain or escaped),
// malformed escapes, a NUL, and bytes that are not valid UTF-8. A query string is dropped before
// mapping.
TEST_F(LocalhostServer, MapsEveryPathRuleAndFallback) {
  struct Case {
    std::string target;
    std::string key;
  };
  for (const Case& c : std::vector<Case>{
           {"/", "/index.html"},
           {"/index.html", "/index.html"},
           {"/about", "/about.html"},
           {"/about/", "/about.html"},
           {"/docs", "/docs/index.html"},
           {"/docs/", "/docs/index.html"},
           {"/assets/app-1a2b3c4d.js", "/assets/app-1a2b3c4d.js"},
           {"/assets/app-1a2b3c4d.js/", "/assets/app-1a2b3c4d.js"},
           {"/assets/app-1a2b3c4d.js?v=3", "/assets/app-1a2b3c4d.js"},
           {"/fonts/inter%5Bwght%5D.woff2", "/fonts/inter[wght].woff2"},
           {"/fonts/inter[wght].woff2", "/fonts/inter[wght].woff2"},
           {"/%61bout.html", "/about.html"},
           {"/no/such/page", "/index.html"},
           {"/INDEX.HTML", "/index.html"},
           {"//about.html", "/index.html"},
           {"/../../etc/passwd", "/index.html"},
           {"/..%2F..%2Fetc%2Fpasswd", "/index.html"},
           {"/%zz", "/index.html"},
           {"/a%00b", "/index.html"},
           {"/%E2%82%AC%FF", "/index.html"},
       }) {
    auto response = http_request(port_, c.target);
    ASSERT_EQ(response.error, "") << c.target;
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_EQ(response.body, bundle().at(c.key)) << c.target;
    EXPECT_EQ(response.headers["content-type"], shell::content_type_for(c.key)) << c.target;
  }
}

// Each file is fetched three ways. Without br the client gets the file itself. With br it gets the
// stored stream byte for byte, plus the file's own content type. With br at q=0 it is refused
// brotli. Vary is always set so caches keep the two forms apart. EXPECT_TRUE on bodies keeps a
// failure from printing megabytes.
TEST_F(LocalhostServer, SendsTheStoredStreamToBrotliClientsAndTheFileToOthers) {
  for (const auto& [key, bytes] : bundle()) {
    auto plain = http_request(port_, key, "GET", {"Accept-Encoding: gzip, deflate"});
    EXPECT_EQ(plain.status, 200) << key;
    EXPECT_EQ(plain.headers.count("content-encoding"), 0u) << key;
    EXPECT_EQ(plain.headers["vary"], "Accept-Encoding") << key;
    EXPECT_TRUE(plain.body == bytes) << key;

    auto compressed = http_request(port_, key, "GET", {"Accept-Encoding: gzip, deflate, br"});
    EXPECT_EQ(compressed.status, 200) << key;
    EXPECT_EQ(compressed.headers["content-encoding"], "br") << key;
    EXPECT_EQ(compressed.headers["content-type"], shell::content_type_for(key)) << key;
    // Dereferenced without a check, because every bundle file is expected to have a stored stream.
    auto stored = *assets_->stored(key);
    EXPECT_EQ(compressed.body, std::string(stored.begin(), stored.end())) << key;
    EXPECT_TRUE(brotli_decompress(compressed.body) == bytes) << key;

    auto refused = http_request(port_, key, "GET", {"Accept-Encoding: br;q=0"});
    EXPECT_EQ(refused.headers.count("content-encoding"), 0u) << key;
    EXPECT_TRUE(refused.body == bytes) << key;
  }
}

// Content-Length describes the body that a GET with the same Accept-Encoding would carry: the
// stored stream's size for br, the file's size otherwise.
TEST_F(LocalhostServer, AnswersHeadWithTheLengthAndNoBody) {
  const std::string key = "/sample.mp3";
  for (bool brotli : {false, true}) {
    auto response = http_request(port_, key, "HEAD", {brotli ? "Accept-Encoding: br" : "Accept-Encoding: identity"});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    std::size_t expected = brotli ? assets_->stored(key)->size() : bundle().at(key).size();
    EXPECT_EQ(response.headers["content-length"], std::to_string(expected)) << brotli;
    EXPECT_EQ(response.headers["content-type"], "audio/mpeg");
  }
}

// Any method other than GET and HEAD, including unknown ones, gets 405 and an Allow header.
TEST_F(LocalhostServer, RefusesOtherMethods) {
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW"}) {
    auto response = http_request(port_, "/index.html", method);
    EXPECT_EQ(response.status, 405) << method;
    EXPECT_EQ(response.headers["allow"], "GET, HEAD") << method;
  }
  // Refused without waiting for a body that is announced but never comes.
  std::string answer = raw_exchange(port_,
                                    "POST /index.html HTTP/1.1\r\nHost: localhost\r\n"
                                    "Content-Length: 100000000\r\n\r\n");
  // A 100 MB body is announced but never sent, so the answer can only arrive if the server replies
  // without reading the body.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 405 ")) << answer.substr(0, 80);
}

// Two pipelined requests go out in one write. The second one closes the connection, which ends
// raw_exchange's read once both answers have arrived.
TEST_F(LocalhostServer, KeepsTheConnectionAlive) {
  std::string two =
      "GET /about HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "GET /docs/ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  std::string answer = raw_exchange(port_, two);
  EXPECT_NE(answer.find("<title>about</title>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<title>docs</title>"), std::string::npos) << answer;
}

// Covers garbage lines, a missing target, an unknown HTTP version, non-HTTP binary bytes, a 200
// KiB target, a 200 KiB header, a negative length and a bad chunk. After each one, a normal
// request must still get 200, which shows the server survived.
TEST_F(LocalhostServer, AnswersMalformedAndOversizedRequestsAndStaysUp) {
  std::string huge_target = "/" + std::string(200 * 1024, 'a');
  for (const std::string& raw : std::vector<std::string>{
           "GARBAGE\r\n\r\n",
           "GET\r\n\r\n",
           "GET / HTTP/9.9\r\nHost: localhost\r\n\r\n",
           std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(300, '\x00'),
           "GET " + huge_target + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(200 * 1024, 'b') + "\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: -5\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       }) {
    std::string answer = raw_exchange(port_, raw);
    // Either a status line with an error status or a closed connection; never a success for these.
    if (!answer.empty()) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.")) << answer.substr(0, 80);
      EXPECT_EQ(answer.find(" 200 "), std::string::npos) << raw.substr(0, 60) << "\n" << answer.substr(0, 80);
    }
    auto after = http_request(port_, "/about");
    ASSERT_EQ(after.status, 200) << raw.substr(0, 40);
  }
}

// Requests that the protocol forbids, or whose body could be framed two ways, are refused at once
// with a status; none is read one way or another, and none is held open.
TEST_F(LocalhostServer, RefusesRequestsThatBendTheProtocol) {
  // The cases are conflicting Content-Length values, whitespace before a colon, a missing Host, an
  // unsupported transfer coding (501), and both framings at once.
  struct Case {
    std::string raw;
    std::string status;
  };
  for (const Case& c : std::vector<Case>{
           {"GET /about HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n", "400"},
           {"GET /about HTTP/1.1\r\nHost: localhost\r\nX-Name : value\r\n\r\n", "400"},
           {"GET /about HTTP/1.1\r\nAccept: */*\r\n\r\n", "400"},
           {"GET /about HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\n\r\nabc", "501"},
           {"GET /about HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", "400"},
       }) {
    const auto started = std::chrono::steady_clock::now();
    std::string answer = raw_exchange(port_, c.raw);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status + " ")) << c.raw << "\n" << answer.substr(0, 80);
    // The five-second bound shows the refusal came at once, not after waiting for a body or a
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.raw;
  }
  // One length given twice alike is no contradiction.
  std::string same = raw_exchange(port_,
                                  "GET /about HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n"
                                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(same.starts_with("HTTP/1.1 200 ")) << same.substr(0, 80);
}

// Two hundred connections are opened and left silent. Then 16 threads each make 25 requests.
// Thread 15 asks for the large mp3, and threads with t % 4 below 2 (0, 1, 4, 5, 8, 9, 12, 13)
// accept br. All 400 must succeed, and the server must still answer once the silent connections
// close.
TEST_F(LocalhostServer, StaysUpThroughARequestFlood) {
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    if (int fd = connect_loopback(port_); fd >= 0) idle.push_back(fd);
  }
  std::atomic<int> answered = 0;
  std::vector<std::thread> clients;
  clients.reserve(16);
  for (int t = 0; t < 16; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto response = http_request(port_, t == 15 ? "/sample.mp3" : "/assets/app-1a2b3c4d.js", "GET",
                                     {t % 4 < 2 ? "Accept-Encoding: br" : "Accept-Encoding: gzip"});
        if (response.status == 200) ++answered;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered, 16 * 25);
  EXPECT_EQ(http_request(port_, "/").status, 200);
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(http_request(port_, "/about").body, bundle().at("/about.html"));
}

// With no "/index.html" there is nothing to fall back to, so absent files get 404 and an empty
// body under either encoding. Near misses such as "/docs/index.htm" and "/app.js.html" match
// nothing, while "/docs" still reaches "/docs/index.html".
TEST(LocalhostServerWithoutIndex, AnswersNotFoundForAbsentFiles) {
  MemoryAssets assets({{"/app.js", "x"}, {"/docs/index.html", "d"}});
  auto port = free_port();
  auto server = AssetServer::start(assets, port);
  ASSERT_TRUE(server) << server.error().message;
  for (const char* target : {"/", "/index.html", "/missing.js", "/docs/index.htm", "/app.js.html"}) {
    for (const char* encoding : {"Accept-Encoding: br", "Accept-Encoding: gzip"}) {
      auto response = http_request(port, target, "GET", {encoding});
      EXPECT_EQ(response.status, 404) << target;
      EXPECT_EQ(response.body, "") << target;
    }
  }
  EXPECT_EQ(http_request(port, "/docs").body, "d");
}

// A table that only lists its entries still hands out stored streams.
TEST(LocalhostServerWithoutIndex, FindsStoredStreamsOfAPlainTable) {
  // A table that cannot inflate anything: look_up always returns nullopt. It does not override
  // stored, yet stored still finds "/a.txt" through list_entries.
  struct ListedOnly final : shell::Assets {
    std::string stream = pelsor::testing::brotli_compress("listed");
    shell::AssetEntry entry{"/a.txt", {reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()}};
    void set_up_hook() override {}
    std::optional<std::vector<std::uint8_t>> look_up(std::string_view) const override { return std::nullopt; }
    std::span<const shell::AssetEntry> list_entries() const override { return {&entry, 1}; }
    shell::CspHashes page_script_hashes(std::string_view) const override { return {{}, {}}; }
  } assets;
  ASSERT_TRUE(assets.stored("/a.txt"));
  // The pointer comparison shows that stored points into the entry's own bytes instead of copying
  // them.
  EXPECT_EQ(assets.stored("/a.txt")->data(), assets.entry.bytes.data());
  EXPECT_FALSE(assets.stored("/b.txt"));

  auto port = free_port();
  auto server = AssetServer::start(assets, port);
  ASSERT_TRUE(server);
  EXPECT_EQ(brotli_decompress(http_request(port, "/a.txt", "GET", {"Accept-Encoding: br"}).body), "listed");
  // Without br, the file would have to be inflated through look_up, which finds nothing, so the
  // answer is 404.
  EXPECT_EQ(http_request(port, "/a.txt").status, 404);
}

// Loops because send may write only part of the buffer. It stops silently on error. MSG_NOSIGNAL
// turns a write to a closed peer into an error instead of SIGPIPE.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads what the server sends until it closes the connection; false when it is still open after
// `ceiling`, which only bounds a failing test.
bool read_until_closed(int fd, std::string& received, std::chrono::seconds ceiling = 60s) {
  // Each poll waits at most 100 ms, so the deadline is checked regularly even when nothing
  // arrives.
  auto give_up = std::chrono::steady_clock::now() + ceiling;
  char buffer[16384];
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // recv returning 0 means an orderly close. An error is treated as closed too, so the function
    // returns true in both cases.
    if (n <= 0) return true;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

// Reads until `text` has arrived; false when the connection ends first or after `ceiling`.
bool read_until(int fd, std::string_view text, std::chrono::seconds ceiling = 60s) {
  auto give_up = std::chrono::steady_clock::now() + ceiling;
  std::string received;
  char buffer[256];
  while (received.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Asks the server to close after answering, which lets read_until_closed finish as soon as the
// answer is complete.
constexpr std::string_view k_closing_request = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

// The webview reaches "localhost" over both loopback addresses whatever /etc/hosts says, so both
// must be this server's: a stranger on the other one would serve the main window.
TEST(LoopbackAddresses, ServesBothAndStartsOnlyWhenItHoldsBoth) {
  MemoryAssets assets(std::map<std::string, std::string>{{"/index.html", "hello"}});
  // Without IPv6 loopback, every IPv6 step below is skipped, and the test is marked skipped at the
  // end.
  const bool ipv6 = shell::testing::ipv6_loopback_available();
  {
    auto port = free_port();
    auto server = AssetServer::start(assets, port);
    ASSERT_TRUE(server) << server.error().message;
    for (bool over_ipv6 : {false, true}) {
      if (over_ipv6 && !ipv6) continue;
      int fd = connect_loopback(port, over_ipv6);
      ASSERT_GE(fd, 0) << over_ipv6;
      send_all(fd, k_closing_request);
      std::string answer;
      EXPECT_TRUE(read_until_closed(fd, answer));
      ::close(fd);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << over_ipv6 << answer.substr(0, 80);
      EXPECT_TRUE(answer.ends_with("hello")) << over_ipv6;
    }
  }
  // A port held on either address family must make start fail. Once the holder closes, a second
  // start on the same port must succeed, which shows the failed start released the family it had
  // managed to bind.
  for (bool held_on_ipv6 : {false, true}) {
    if (held_on_ipv6 && !ipv6) continue;
    auto port = free_port();
    int holder = shell::testing::hold_loopback_port(port, held_on_ipv6);
    ASSERT_GE(holder, 0);
    auto refused = AssetServer::start(assets, port);
    ASSERT_FALSE(refused) << held_on_ipv6;
    EXPECT_EQ(refused.error().message, "Address already in use (os error 98)");
    ::close(holder);
    // The failed start left nothing bound behind.
    EXPECT_TRUE(AssetServer::start(assets, port)) << held_on_ipv6;
  }
  // The skip comes last so the IPv4 checks above still count.
  if (!ipv6) GTEST_SKIP() << "this system has no IPv6 loopback; only 127.0.0.1 was checked";
}

// Each of 2000 connections sends only a request line, which leaves its head open. The one-hour
// clocks keep the server from closing them during the test.
TEST(LocalhostServerLoad, AnswersANewClientWhileTwoThousandConnectionsIdle) {
  MemoryAssets assets(std::map<std::string, std::string>{{"/index.html", "hello"}});
  auto port = free_port();
  // Clocks that let no connection go while the test runs.
  auto server = AssetServer::start(assets, port, {.idle_timeout = 1h, .request_timeout = 1h});
  ASSERT_TRUE(server) << server.error().message;

  std::vector<int> idle;
  for (int i = 0; i < 2000; ++i) {
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0) << i << ": " << std::strerror(errno);
    idle.push_back(fd);
    send_all(fd, "GET / HTTP/1.1\r\n");
  }

  // A fresh client must be answered while all 2000 incomplete heads are still held.
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  send_all(fd, k_closing_request);
  std::string answer;
  EXPECT_TRUE(read_until_closed(fd, answer));
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 80);

  // The idle ones were held all along, not dropped to make room.
  for (std::size_t i = 0; i < idle.size(); i += 100) {
    send_all(idle[i], "Host: localhost\r\nConnection: close\r\n\r\n");
    std::string late;
    EXPECT_TRUE(read_until_closed(idle[i], late));
    EXPECT_TRUE(late.starts_with("HTTP/1.1 200 ")) << i << ": " << late.substr(0, 80);
  }
  for (int open : idle) ::close(open);
}

// The clocks are made short here; the program's own are seconds long.
TEST(LocalhostServerClocks, ClosesAConnectionThatHasNoCompleteRequestInTime) {
  MemoryAssets assets(std::map<std::string, std::string>{{"/index.html", "hello"}});
  auto port = free_port();
  auto server = AssetServer::start(assets, port, {.idle_timeout = 1h, .request_timeout = 300ms});
  ASSERT_TRUE(server) << server.error().message;

  {
    SCOPED_TRACE("a connection that sends nothing");
    int fd = connect_loopback(port);
    std::string received;
    EXPECT_TRUE(read_until_closed(fd, received));
    EXPECT_EQ(received, "");
    ::close(fd);
  }
  {
    // Each byte is followed by a poll of up to 20 ms, so no gap nears the idle clock, but the
    // 100000-byte head takes far longer than 300 ms to send. The loop stops once the server
    // closes, the head is fully sent, or 60 seconds pass.
    SCOPED_TRACE("a head that trickles in, a byte at a time, each well within the idle clock");
    int fd = connect_loopback(port);
    std::string head = "GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + std::string(100000, 'a');
    std::string received;
    bool closed = false;
    auto give_up = std::chrono::steady_clock::now() + 60s;
    for (std::size_t i = 0; !closed && i < head.size() && std::chrono::steady_clock::now() < give_up; ++i) {
      if (::send(fd, &head[i], 1, MSG_NOSIGNAL) != 1) break;
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 20) > 0) closed = read_until_closed(fd, received);
    }
    EXPECT_TRUE(closed || read_until_closed(fd, received));
    EXPECT_EQ(received.find(" 200 "), std::string::npos) << received.substr(0, 80);
    ::close(fd);
  }
  {
    // The request carries no Connection: close, so the close that follows the answer comes from
    // the request clock timing out while waiting for a next request.
    SCOPED_TRACE("a kept-alive connection after its answer");
    int fd = connect_loopback(port);
    send_all(fd, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string received;
    EXPECT_TRUE(read_until_closed(fd, received));
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 ")) << received.substr(0, 80);
    EXPECT_TRUE(received.ends_with("hello"));
    ::close(fd);
  }
}

// The idle clock is one second and the request clock an hour. A partial head followed by silence
// must be closed without a success.
TEST(LocalhostServerClocks, ClosesAConnectionThatGoesSilent) {
  MemoryAssets assets(std::map<std::string, std::string>{{"/index.html", "hello"}});
  auto port = free_port();
  auto server = AssetServer::start(assets, port, {.idle_timeout = 1s, .request_timeout = 1h});
  ASSERT_TRUE(server) << server.error().message;
  int fd = connect_loopback(port);
  send_all(fd, "GET / HTTP/1.1\r\n");
  std::string received;
  EXPECT_TRUE(read_until_closed(fd, received));
  EXPECT_EQ(received.find(" 200 "), std::string::npos);
  ::close(fd);
}

// Counts the inflations that the server asks of the table.
class CountingAssets final : public shell::Assets {
 public:
  explicit CountingAssets(const std::map<std::string, std::string>& files) : files_(files, 1) {}
  void set_up_hook() override {}
  std::optional<std::vector<std::uint8_t>> look_up(std::string_view key) const override {
    ++inflations;
    return files_.look_up(key);
  }
  std::span<const shell::AssetEntry> list_entries() const override { return files_.list_entries(); }
  std::optional<std::span<const std::uint8_t>> stored(std::string_view key) const override {
    return files_.stored(key);
  }
  shell::CspHashes page_script_hashes(std::string_view key) const override { return files_.page_script_hashes(key); }

  mutable std::atomic<int> inflations = 0;

 private:
  MemoryAssets files_;
};

// Clients that ask for a large file and never read it each used to pin an inflated copy of it.
TEST(LocalhostServerMemory, UnreadAnswersShareOneInflatedCopy) {
  // A 16 MiB file inflated twenty times would be 320 MiB. Twenty answers sharing one copy need
  // only one inflation.
  CountingAssets assets({{"/big.bin", std::string(std::size_t{16} << 20, 'x')}});
  auto port = free_port();
  // Nothing is kept beyond the answers in flight, so only sharing can spare an inflation.
  auto server = AssetServer::start(assets, port, {.kept_inflated_bytes = 0});
  ASSERT_TRUE(server) << server.error().message;
  std::vector<int> clients;
  for (int i = 0; i < 20; ++i) {
    // A small window: the answer cannot leave the server's hands while nobody reads.
    int fd = connect_loopback(port, false, 16 * 1024);
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
    send_all(fd, "GET /big.bin HTTP/1.1\r\nHost: localhost\r\nAccept-Encoding: gzip\r\n\r\n");
    EXPECT_TRUE(read_until(fd, "HTTP/1.1 200 ")) << i;
  }
  EXPECT_EQ(assets.inflations, 1);
  for (int fd : clients) ::close(fd);
}

// Files inflated for a burst of clients used to stay in the cache for as long as the server ran.
TEST(LocalhostServerMemory, GivesInflatedFilesBackOnceItsConnectionsHaveClosed) {
  CountingAssets assets({{"/big.bin", std::string(std::size_t{1} << 20, 'x')}});
  auto port = free_port();
  // The cache's budget holds the file well; only the end of the burst lets it go.
  auto server = AssetServer::start(assets, port, {.idle_release_delay = 50ms});
  ASSERT_TRUE(server) << server.error().message;

  // While one connection stays open the burst has not ended: the kept file serves the next client.
  int lingering = connect_loopback(port);
  ASSERT_GE(lingering, 0);
  // Answered, so surely open on the server's side; the stored stream inflates nothing.
  send_all(lingering, "GET /big.bin HTTP/1.1\r\nHost: localhost\r\nAccept-Encoding: br\r\n\r\n");
  // Brotli serves the stored stream, so this request keeps a connection open without inflating
  // anything.
  ASSERT_TRUE(read_until(lingering, "HTTP/1.1 200 "));
  EXPECT_EQ(http_request(port, "/big.bin").status, 200);
  // The sleep is six times the release delay. Because one connection is still open, the second
  // plain request must reuse the kept copy, leaving the count at one.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(http_request(port, "/big.bin").status, 200);
  EXPECT_EQ(assets.inflations, 1);

  // Once the last one has closed, the inflated copy goes: the next client has it inflated anew.
  ::close(lingering);
  // Each request made before the release is served from the cache. The first request after the
  // release inflates again, which ends the loop with a count of two.
  auto give_up = std::chrono::steady_clock::now() + 30s;
  while (assets.inflations == 1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(http_request(port, "/big.bin").status, 200);
  }
  EXPECT_EQ(assets.inflations, 2);
}

TEST(InflatedFiles, InflatesAFileOnceWhileHeldAndKeepsRecentFilesWithinItsBudget) {
  CountingAssets assets({{"/a", std::string(1000, 'a')},
                         {"/b", std::string(1000, 'b')},
                         {"/c", std::string(1000, 'c')},
                         {"/large", std::string(5000, 'l')}});
  // The budget is 2000 bytes, enough for two of the 1000-byte files.
  InflatedFiles files(assets, 2000);

  auto a = files.get("/a");
  ASSERT_TRUE(a);
  EXPECT_EQ(std::string(a->begin(), a->end()), std::string(1000, 'a'));
  EXPECT_EQ(files.get("/a"), a);
  EXPECT_EQ(assets.inflations, 1);
  a.reset();

  // Two small files fit the budget and stay without holders.
  files.get("/b");
  files.get("/a");
  files.get("/b");
  EXPECT_EQ(assets.inflations, 2);
  // A third one pushes out the least recently asked ("/a").
  files.get("/c");
  files.get("/b");
  EXPECT_EQ(assets.inflations, 3);
  files.get("/a");
  EXPECT_EQ(assets.inflations, 4);

  // A file beyond the budget is never kept, but shared while someone holds it.
  files.get("/large");
  files.get("/large");
  EXPECT_EQ(assets.inflations, 6);
  {
    auto held = files.get("/large");
    EXPECT_EQ(files.get("/large"), held);
    EXPECT_EQ(assets.inflations, 7);
  }

  // A missing key returns null every time, with nothing cached for it.
  EXPECT_EQ(files.get("/missing"), nullptr);
  EXPECT_EQ(files.get("/missing"), nullptr);
}

TEST(InflatedFiles, ForgettingKeptFilesFreesThemOnceTheirLastHolderLetsGo) {
  CountingAssets assets({{"/a", std::string(1000, 'a')}, {"/b", std::string(1000, 'b')}});
  // The budget of 4000 bytes keeps both files, so forget_kept is the only thing that drops them.
  InflatedFiles files(assets, 4000);
  std::weak_ptr<const InflatedFiles::Bytes> a = files.get("/a");
  auto b = files.get("/b");
  std::weak_ptr<const InflatedFiles::Bytes> b_copy = b;
  ASSERT_FALSE(a.expired());

  files.forget_kept();
  // Nothing held "/a" but the cache: its copy is gone. "/b" stays with its holder, and is shared.
  EXPECT_TRUE(a.expired());
  EXPECT_EQ(files.get("/b"), b);
  b.reset();
  // Asking again kept it; it goes with the next forgetting.
  EXPECT_FALSE(b_copy.expired());
  files.forget_kept();
  EXPECT_TRUE(b_copy.expired());

  files.get("/a");
  files.get("/b");
  // Both files were dropped, so each is inflated a second time: two plus two makes four.
  EXPECT_EQ(assets.inflations, 4);
}

TEST(InflatedFiles, ClientsAskingAtOnceWaitForOneInflation) {
  CountingAssets assets({{"/large", std::string(std::size_t{4} << 20, 'l')}});
  // With a budget of 0, nothing is kept, so any sharing must come from copies in flight. The
  // barrier makes every thread hold its result until all sixteen have one.
  InflatedFiles files(assets, 0);
  constexpr int k_threads = 16;
  std::barrier all_hold(k_threads);
  std::vector<std::shared_ptr<const InflatedFiles::Bytes>> got(k_threads);
  std::vector<std::thread> threads;
  threads.reserve(k_threads);
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      got[t] = files.get("/large");
      all_hold.arrive_and_wait();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(assets.inflations, 1);
  for (const auto& bytes : got) EXPECT_EQ(bytes, got.front());
  ASSERT_TRUE(got.front());
  EXPECT_EQ(got.front()->size(), std::size_t{4} << 20);
}

// Polls `done` until it holds; false after `ceiling`, which only bounds a failing test.
template <typename Done>
bool eventually(Done done, std::chrono::seconds ceiling = 30s) {
  auto give_up = std::chrono::steady_clock::now() + ceiling;
  // Polls every 5 ms until the condition holds or the ceiling passes.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(IdleRelease, ReleasesOnceEachTimeTheLastConnectionHasClosed) {
  std::atomic<int> releases = 0;
  // The callback runs after a 20 ms delay once the count of open connections drops back to zero.
  IdleRelease idle(20ms, [&] { ++releases; });

  idle.opened();
  idle.opened();
  idle.closed();
  // One connection is still open: nothing is released, however long it stays.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(releases, 0);

  idle.closed();
  EXPECT_TRUE(eventually([&] { return releases == 1; }));
  // Once per idle period: staying idle releases nothing more, nor does a close without an open.
  idle.closed();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(releases, 1);

  // The next burst releases again when it ends.
  idle.opened();
  idle.closed();
  EXPECT_TRUE(eventually([&] { return releases == 2; }));
}

// Destroying the timer while a release is pending must cancel it rather than wait out the hour.
TEST(IdleRelease, StopsWithoutRunningAPendingRelease) {
  std::atomic<int> releases = 0;
  {
    // Were the hour waited for, the test would hang here.
    IdleRelease idle(1h, [&] { ++releases; });
    idle.opened();
    idle.closed();
  }
  EXPECT_EQ(releases, 0);
}

}  // namespace
