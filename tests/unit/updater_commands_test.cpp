// The updater's download and install commands as a page sends them, on the display-less backend.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "shell/core/app/app.h"
#include "shell/plugins/updater/updater_commands.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "tests/support/page_caller.h"
#include "tests/support/recording_server.h"
#include "tests/support/test_backend.h"
#include "tests/support/update_signing.h"
#include "tests/unit/updater_fixture.h"

namespace {

using nlohmann::json;
using pelsor::testing::package_bytes;
using pelsor::testing::record_for;
using pelsor::testing::RecordingServer;
using pelsor::testing::Reply;
using pelsor::testing::url;
using shell::testing::Signer;
using shell::updater::UpdateRecord;

// Starts nothing: it writes the installer's file ending and its argument count to standard error,
// as "[launch .exe N]", which the exit test of download_and_install looks for.
class RecordingLauncherForPage final : public shell::updater::InstallerLauncher {
 public:
  void open(const std::filesystem::path& program, const std::vector<std::string>& args, const std::string&) override {
    std::fprintf(stderr, "[launch %s %zu]", program.extension().c_str(), args.size());
  }
};

// The updater plug-in with its page commands granted to the window "main".
struct PageApp : shell::testing::PageCaller {
  std::unique_ptr<shell::App> app;
  // Points into the backend that the built app takes over, so it is valid only while app is alive.
  shell::testing::TestBackend* backend = nullptr;

  // The grants and plug-in settings must be in the context before build consumes it. The window
  // "main" is made after build because the grants, keep and progress all name it.
  PageApp() {
    shell::RuntimeAuthority authority;
    const std::vector<std::string> windows = {"main"};
    for (const char* key :
         {"plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install"}) {
      // Each of the three download and install commands gets a single compiled permission that
      // names only the window list above.
      authority.allowed_commands[key] = {*shell::ResolvedCommand::compile(std::nullopt, windows, {}, 1)};
    }
    shell::Context context = shell::testing::test_context({}, std::move(authority));
    // The public key is the shared Signer's, so packages the tests sign with Signer::get() pass
    // verification and altered ones do not.
    context.config.plugins["updater"] = {{"endpoints", {"https://releases.example/update-manifest.json"}},
                                         {"pubkey", Signer::get().pubkey()}};
    auto owned = std::make_unique<shell::testing::TestBackend>();
    backend = owned.get();
    // Ties this PageCaller's calls to the backend under the plug-in's prefix, so that
    // call("download", ...) below matches the granted key "plugin:updater|download".
    call_through(*backend, "plugin:updater|");
    shell::Builder builder;
    builder.plugin(shell::updater::init({.launcher = std::make_shared<RecordingLauncherForPage>()}));
    auto built = std::move(builder).build(std::move(context), std::move(owned));
    // A failed build throws with its message, which fails the test that constructs PageApp.
    if (!built) throw std::runtime_error(built.error().message);
    app = std::move(*built);
    if (!app->create_webview_window({.label = "main", .url = url("pelsor://localhost/")})) {
      throw std::runtime_error("no window");
    }
  }

  // record_for sets no launcher, so keep gives each record the recording one before storing it in
  // the window's resource table. The returned id is what the page passes as "rid" or "updateRid".
  shell::ResourceId keep(UpdateRecord record) {
    record.launcher = std::make_shared<RecordingLauncherForPage>();
    return app->resources("main")->add(std::make_shared<UpdateRecord>(std::move(record)));
  }

  // The progress the page's channel 9 received, as "Started 4096", "Progress 100", "Finished".
  std::vector<std::string> progress() {
    // The condition never holds, so the backend runs its loop for the full 50 ms and delivers
    // pending channel messages. The loop below then reads every recorded message, whatever its
    // channel.
    backend->pump_until([] { return false; }, std::chrono::milliseconds(50));
    std::vector<std::string> seen;
    for (const auto& message : backend->channel_messages()) {
      const json& value = *message.value;
      std::string line = value["event"].get<std::string>();
      // A Started event carries the total size and a Progress event the chunk size, giving lines
      // such as "Started 120000" and "Progress 60000".
      if (line == "Started") line += " " + value["data"]["contentLength"].dump();
      if (line == "Progress") line += " " + value["data"]["chunkLength"].dump();
      seen.push_back(line);
    }
    return seen;
  }
};

TEST(PageUpdateCommands, DownloadReportsProgressToTheChannelAndKeepsTheVerifiedBytes) {
  const std::string package = package_bytes(120000);
  std::string tampered = package;
  // Flipping the low bit of byte 7 keeps the size but breaks the signature made over the original
  // bytes.
  tampered[7] ^= 1;
  RecordingServer server;
  // Two pieces of 60000 bytes, so the download sends at least two Progress events.
  server.on("/p", Reply{.pieces = {package.substr(0, 60000), package.substr(60000)}});
  server.on("/tampered", Reply{.body = tampered});
  PageApp page;
  const auto rid = page.keep(record_for(server.base() + "/p", Signer::get().sign(package)));

  auto answer =
      page.call("download",
                {{"rid", rid}, {"onEvent", "__CHANNEL__:9"}, {"headers", json::array({json::array({"X-Page", "1"})})}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // A successful download answers the id of a DownloadedPackage kept in the same window's table.
  auto bytes =
      page.app->resources("main")->get<shell::updater::DownloadedPackage>(answer.value.get<shell::ResourceId>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string((*bytes)->bytes.begin(), (*bytes)->bytes.end()), package);
  auto events = page.progress();
  // Started, one Progress per piece and Finished make at least four events.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), "Started 120000");
  EXPECT_EQ(events.back(), "Finished");
  std::size_t sum = 0;
  // Every event between the first and last must be a Progress. substr(9) drops "Progress ", and
  // the chunk sizes must add up to all 120000 bytes.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_TRUE(events[i].starts_with("Progress ")) << events[i];
    sum += std::stoul(events[i].substr(9));
  }
  EXPECT_EQ(sum, package.size());
  // The headers the page passes as name/value pairs reach the server.
  EXPECT_EQ(server.requests().at(0).header_values("X-Page"), std::vector<std::string>{"1"});

  // A tampered package is refused after its last chunk, and nothing is kept for installing.
  const auto bad = page.keep(record_for(server.base() + "/tampered", Signer::get().sign(package)));
  answer = page.call("download", {{"rid", bad}, {"onEvent", "__CHANNEL__:10"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "InvalidSignature");
  // The two kept records plus the first package: the tampered download added nothing.
  EXPECT_EQ(page.app->resources("main")->size(), 3u) << "two records and one package";

  // Bad calls are refused: an unknown id, a missing onEvent and a negative timeout. starts_with
  // lets each answer carry more text after the expected prefix.
  const std::pair<json, std::string> refusals[] = {
      {{{"rid", 999}, {"onEvent", "__CHANNEL__:9"}}, "The resource id 999 is invalid."},
      {{{"rid", rid}}, "invalid args `onEvent` for command `download`: command download missing required key onEvent"},
      {{{"rid", rid}, {"onEvent", "__CHANNEL__:9"}, {"timeout", -5}}, "invalid args `timeout` for command `download`"},
  };
  for (const auto& [args, text] : refusals) {
    answer = page.call("download", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(text)) << answer.value;
  }
}

TEST(PageUpdateCommands, InstallTakesARecordAndItsBytesAndRefusesWhatDoesNotFit) {
  PageApp page;
  const auto rid = page.keep(record_for("https://releases.example/p", "c2ln"));
  auto not_installer = std::make_shared<shell::updater::DownloadedPackage>();
  not_installer->bytes = {'n', 'o', 'p', 'e'};
  const auto bytes_rid = page.app->resources("main")->add(not_installer);
  // Four bytes that start with no known installer signature are refused as a format. An id of the
  // wrong type counts as an invalid id, whichever of the two parameters holds it, and a missing
  // bytesRid fails argument parsing.
  const std::pair<json, std::string> refusals[] = {
      {{{"updateRid", rid}, {"bytesRid", bytes_rid}}, "invalid updater binary format"},
      {{{"updateRid", bytes_rid}, {"bytesRid", bytes_rid}},
       "The resource id " + std::to_string(bytes_rid) + " is invalid."},
      {{{"updateRid", rid}, {"bytesRid", rid}}, "The resource id " + std::to_string(rid) + " is invalid."},
      {{{"updateRid", rid}},
       "invalid args `bytesRid` for command `install`: command install missing required key bytesRid"},
  };
  for (const auto& [args, text] : refusals) {
    auto answer = page.call("install", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, text);
  }
}

TEST(PageUpdateCommands, DownloadAndInstallRunsTheInstallerAndEndsTheProcess) {
  // The threadsafe style runs the child from the start of this test, so it builds its own server
  // and app threads rather than copies of the parent's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The leading "MZ" makes the package an executable installer, so the launcher sees a ".exe"
  // program.
  std::string package = "MZ" + package_bytes(3000);
  RecordingServer server;
  server.on("/setup.exe", Reply{.body = package});
  // A sound install ends the child with code 0 after the launcher wrote "[launch .exe". If the
  // call returns instead, "[no exit]" and exit code 3 fail the expectation.
  EXPECT_EXIT(
      {
        PageApp page;
        const auto rid = page.keep(record_for(server.base() + "/setup.exe", Signer::get().sign(package)));
        page.call("download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:9"}});
        std::fputs("[no exit]", stderr);
        std::exit(3);
      },
      testing::ExitedWithCode(0), "\\[launch \\.exe");
}

}  // namespace
