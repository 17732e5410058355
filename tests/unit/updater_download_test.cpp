// The package download against loopback release servers, with packages signed by the minisign tool.

#include <gtest/gtest.h>

#include "shell/plugins/updater/download.h"
#include "tests/support/recording_server.h"
#include "tests/support/update_signing.h"
#include "tests/unit/updater_fixture.h"

namespace {

using pelsor::testing::package_bytes;
using pelsor::testing::record_for;
using pelsor::testing::RecordingServer;
using pelsor::testing::RefusingPort;
using pelsor::testing::Reply;
using shell::testing::Signer;
using shell::updater::UpdateRecord;

// Turns the download's callbacks into lines: "chunk of N" when the total is known, "chunk" when it
// is not, and "finish". received sums the chunk lengths. The lambdas hold this, so the Progress
// must outlive the download that calls them.
struct Progress {
  std::vector<std::string> events;
  std::size_t received = 0;
  shell::updater::OnChunk on_chunk() {
    return [this](std::size_t length, std::optional<std::uint64_t> total) {
      received += length;
      events.push_back(total ? "chunk of " + std::to_string(*total) : "chunk");
    };
  }
  shell::updater::OnFinish on_finish() {
    return [this] { events.emplace_back("finish"); };
  }
};

TEST(PackageDownload, DeliversChunksThenFinishesThenAnswersTheVerifiedBytes) {
  const std::string package = package_bytes(200000);
  const std::string signature = Signer::get().sign(package);
  std::vector<std::string> pieces;
  // 200000 bytes in pieces of 50000 gives four pieces.
  for (std::size_t at = 0; at < package.size(); at += 50000) pieces.push_back(package.substr(at, 50000));
  RecordingServer server;
  server.on("/sized.tar.gz", Reply{.pieces = pieces});
  // The chunked reply sends no total length, so its chunks report no total and show as "chunk".
  server.on("/chunked.tar.gz", Reply{.pieces = pieces, .chunked = true});

  for (const char* path : {"/sized.tar.gz", "/chunked.tar.gz"}) {
    SCOPED_TRACE(path);
    Progress progress;
    auto bytes = shell::updater::download(record_for(server.base() + path, signature), progress.on_chunk(),
                                          progress.on_finish());
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
    EXPECT_EQ(progress.received, package.size());
    // Four pieces yield at least four chunk events, then the finish.
    ASSERT_GE(progress.events.size(), 5u);  // one chunk per piece at least, then the finish
    EXPECT_EQ(progress.events.back(), "finish");
    const std::string chunk = std::string(path) == "/sized.tar.gz" ? "chunk of 200000" : "chunk";
    for (std::size_t i = 0; i + 1 < progress.events.size(); ++i) EXPECT_EQ(progress.events[i], chunk);
  }

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // With no headers in the record, the download asks for application/octet-stream and adds the
  // updater's user agent.
  EXPECT_EQ(requests[0].header_values("accept"), std::vector<std::string>{"application/octet-stream"});
  EXPECT_EQ(requests[0].header_values("user-agent"), std::vector<std::string>{"pelsor-updater/1.0"});
}

TEST(PackageDownload, TheRecordsHeadersGoFirstAndMayReplaceAccept) {
  const std::string package = "package";
  RecordingServer server;
  server.on("/p", Reply{.body = package});
  UpdateRecord record = record_for(server.base() + "/p", Signer::get().sign(package));
  record.request.headers = {{"Authorization", "Bearer t"}, {"accept", "*/*"}};
  Progress progress;
  ASSERT_TRUE(shell::updater::download(record, progress.on_chunk(), progress.on_finish()));
  const auto headers = server.requests().at(0).headers;
  std::vector<std::pair<std::string, std::string>> expected{
      {"Authorization", "Bearer t"}, {"accept", "*/*"}, {"user-agent", "pelsor-updater/1.0"}};
  // Skipping the first header, the Host that libcurl adds, leaves exactly the record's headers in
  // their order. The record's accept stands in place of the default, and the user agent is
  // appended.
  EXPECT_EQ(std::vector(headers.begin() + 1, headers.end()), expected);
}

TEST(PackageDownload, AStatusOutsideSuccessIsAnErrorWithItsReasonPhrase) {
  RecordingServer server;
  server.on("/teapot", Reply{.status = 418, .body = "short and stout"});
  server.on("/odd", Reply{.status = 599, .body = "?"});
  server.on("/moved", Reply{.status = 301, .headers = {{"Location", "/elsewhere"}}});
  // A path with no reply answers 404, and 599 has no standard phrase. The 301 is followed to a
  // path with no reply, so its error is the final 404, not the redirect.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/missing.tar.gz", "`Download request failed with status: 404 Not Found`"},
      {"/teapot", "`Download request failed with status: 418 I'm a teapot`"},
      {"/odd", "`Download request failed with status: 599 <unknown status code>`"},
      {"/moved", "`Download request failed with status: 404 Not Found`"},
  };
  for (const auto& [path, text] : cases) {
    Progress progress;
    auto bytes = shell::updater::download(record_for(server.base() + path, Signer::get().sign("x")),
                                          progress.on_chunk(), progress.on_finish());
    ASSERT_FALSE(bytes) << path;
    EXPECT_EQ(bytes.error().message, text);
    // No chunk or finish event is sent for a failed status.
    EXPECT_TRUE(progress.events.empty()) << path;
  }

  // A port that refuses connections fails before any event, with the refusal's error text at the
  // start of the message.
  RefusingPort refusing;
  Progress progress;
  auto bytes =
      shell::updater::download(record_for(refusing.base() + "/p", "c2ln"), progress.on_chunk(), progress.on_finish());
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(bytes.error().message.starts_with(refusing.refusal()));
  EXPECT_TRUE(progress.events.empty());
}

TEST(PackageDownload, ASignatureThatDoesNotMatchFailsAfterTheFinish) {
  const std::string package = package_bytes(4096);
  std::string changed = package;
  changed[100] ^= 1;
  RecordingServer server;
  server.on("/changed", Reply{.body = changed});
  server.on("/original", Reply{.body = package});

  // The download runs to its finish before the signature is checked. Altered bytes fail the
  // signature, a signature made with the signer's second argument set fails on its key id, and
  // text that is not base64 fails with the decoder's message.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/changed", Signer::get().sign(package), "InvalidSignature"},
      {"/original", Signer::get().sign(package, true), "UnexpectedKeyId"},
      {"/original", "not base64!", "Invalid symbol 32, offset 3."},
  };
  for (const auto& [path, signature, text] : cases) {
    SCOPED_TRACE(text);
    Progress progress;
    auto bytes = shell::updater::download(record_for(server.base() + path, signature), progress.on_chunk(),
                                          progress.on_finish());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message, text);
    ASSERT_FALSE(progress.events.empty());
    EXPECT_EQ(progress.events.back(), "finish");
  }
}

}  // namespace
