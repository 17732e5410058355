// The updater's page commands from a real page in WebKitGTK, with the program's access tables and
// a release feed on loopback: check, then download with progress on the page's channel, then the
// installation's refusal of bytes that are no installer; a tampered package is refused.

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "shell/core/app/app.h"
#include "shell/core/app/webview_window_builder.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "src/context/create_context.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/page_server.h"
#include "tests/support/recording_server.h"
#include "tests/support/update_signing.h"

namespace {

using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkBackend;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;
using pelsor::testing::RecordingServer;
using pelsor::testing::Reply;

// Starts nothing, so install() can run without launching a program. The plugin gets it below.
class NoLaunch final : public updater::InstallerLauncher {
 public:
  void open(const std::filesystem::path&, const std::vector<std::string>&, const std::string&) override {}
};

// The feed gives one version and, for linux-x86_64 only, the package URL and its signature.
Json feed(const std::string& version, const std::string& url, const std::string& signature) {
  return {{"version", version}, {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
}

TEST(UpdaterCommandsGui, APageChecksDownloadsWithProgressAndIsRefusedBadPackages) {
  // 300000 bytes of repeating values (i * 7 % 251). The server sends them in two pieces, of 100000
  // and 200000 bytes, and the Progress chunk lengths must still add up to 300000.
  std::string package(300000, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 % 251);
  std::string tampered = package;
  // Flipping one bit of byte 1000 keeps the length but no longer matches the signature, which is
  // made over the good package only.
  tampered[1000] ^= 1;
  RecordingServer releases;
  releases.on("/package", Reply{.pieces = {package.substr(0, 100000), package.substr(100000)}});
  releases.on("/tampered", Reply{.body = tampered});
  // The first check finds the good package, the next ones a tampered one.
  std::atomic<int> checks = 0;
  const std::string signature = Signer::get().sign(package);
  releases.on("/feed", [&](const pelsor::testing::RecordedRequest&) {
    // checks is atomic because the feed handler is called from the server's side. The first check
    // gets /package, the later ones /tampered under the same signature.
    const char* path = checks++ == 0 ? "/package" : "/tampered";
    return Reply{.headers = {{"Content-Type", "application/json"}},
                 .body = feed("9.0.0", releases.base() + path, signature).dump()};
  });

  PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>updates</title><p>updates</p>"}});
  const std::string url = server.url("localhost", "/");
  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().message;
  Builder builder;
  builder.plugin(updater::init({.launcher = std::make_shared<NoLaunch>()}));
  builder.setup([&](App& app) -> Result<void> {
    auto window = WebviewWindowBuilder(app, "main", *Url::parse(url)).build();
    if (!window) return std::unexpected(window.error());
    WebKitWebView* view = dynamic_cast<GtkWebviewWindow&>(**window).web_view();
    // An immediately called void lambda, because ASSERT_* returns void and cannot be used in a
    // setup that returns Result. app.exit(0) runs either way, so run_return ends.
    [&] {
      ASSERT_TRUE(wait_for_page(view, url));
      auto result = call_js(view, R"(
        const ipc = window.__PELSOR_IPC__;
        const update = await ipc.invoke('plugin:updater|check', {});
        const events = [];
        const channel = new ipc.Channel(e => events.push(e));
        const bytes = await ipc.invoke('plugin:updater|download', {rid: update.rid, onEvent: channel});
        for (let i = 0; i < 500 && events.at(-1)?.event !== 'Finished'; i++) await new Promise(r => setTimeout(r, 10));
        const installed = await ipc.invoke('plugin:updater|install', {updateRid: update.rid, bytesRid: bytes})
            .catch(e => e);
        const total = events.filter(e => e.event === 'Progress').reduce((n, e) => n + e.data.chunkLength, 0);
        const again = await ipc.invoke('plugin:updater|check', {});
        const refused = await ipc.invoke('plugin:updater|download', {rid: again.rid, onEvent: new ipc.Channel(e => {})})
            .catch(e => e);
        return {version: update.version, first: events[0], last: events.at(-1), total, installed, refused};)");
      ASSERT_TRUE(result) << result.error().message;
      // The good package downloads in full but is refused at installation as no installer. The
      // tampered one is refused at download for its signature.
      EXPECT_EQ(*result, (Json{{"version", "9.0.0"},
                               {"first", {{"event", "Started"}, {"data", {{"contentLength", 300000}}}}},
                               {"last", {{"event", "Finished"}}},
                               {"total", 300000},
                               {"installed", "invalid updater binary format"},
                               {"refused", "InvalidSignature"}}));
    }();
    app.exit(0);
    return {};
  });
  Context context = pelsor::create_context();
  // The endpoint is plain http on loopback, which dangerousInsecureTransportProtocol permits. The
  // key is the signer's public key, so the good package verifies.
  context.config.plugins["updater"] = {{"endpoints", {releases.base() + "/feed"}},
                                       {"pubkey", Signer::get().pubkey()},
                                       {"dangerousInsecureTransportProtocol", true}};
  auto app = std::move(builder).build(std::move(context), std::move(*backend));
  ASSERT_TRUE(app) << app.error().message;
  // run_return gives the exit code passed to app.exit, which is 0 once setup has run.
  EXPECT_EQ((*app)->run_return(nullptr), 0);
}

}  // namespace
