// The update check against loopback release servers, and the updater built from the plug-in's
// configuration.

#include <gtest/gtest.h>

#include "shell/core/app/app.h"
#include "shell/core/runtime/process.h"
#include "shell/plugins/updater/updater.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "tests/support/recording_server.h"
#include "tests/support/test_backend.h"
#include "tests/support/update_signing.h"
#include "tests/unit/updater_fixture.h"

namespace {

using nlohmann::json;
using pelsor::testing::k_running;
using pelsor::testing::RecordingServer;
using pelsor::testing::RefusingPort;
using pelsor::testing::Reply;
using pelsor::testing::TlsIdentity;
using pelsor::testing::url;
using shell::testing::Signer;
using shell::updater::Updater;
using shell::updater::UpdateRecord;

// Builds an updater whose platform fields are fixed (os_name linux, arch x86_64, key
// linux-x86_64), which the placeholder and platform tests rely on; running must parse as a
// version, since the result is dereferenced unchecked.
Updater updater_for(const std::vector<std::string>& endpoints, const char* running = k_running) {
  Updater updater;
  updater.product_name = "Vantreck Pelsor";
  updater.current_version = *shell::Version::parse(running);
  for (const auto& endpoint : endpoints) updater.endpoints.push_back(url(endpoint));
  updater.pubkey = Signer::get().pubkey();
  updater.installer_args = {"/extra"};
  updater.process_arguments = {"/opt/pelsor/pelsor", "--flag"};
  updater.extract_path = "/opt/pelsor";
  updater.os_name = "linux";
  updater.arch = "x86_64";
  updater.platform_key = "linux-x86_64";
  return updater;
}

// A release document with entries for two platforms, so tests can remove or select one; only the
// version and our platform's address vary.
json manifest(const std::string& version, const std::string& package_url = "https://releases.example/p.tar.gz") {
  return {{"version", version},
          {"notes", "Fixes"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms",
           {{"linux-x86_64", {{"url", package_url}, {"signature", "c2ln"}}},
            {"windows-x86_64", {{"url", "https://releases.example/p.msi"}, {"signature", "d2lu"}}}}}};
}

// Serves the JSON as a success answer with a JSON content type.
Reply json_reply(const json& value) {
  return Reply{.headers = {{"Content-Type", "application/json"}}, .body = value.dump()};
}

// Checks that the record joins the manifest's fields with the updater's own settings, and which
// headers reach the server.
TEST(UpdateCheck, AsksWithTheFeedHeadersAndAnswersARecordMadeFromManifestAndUpdater) {
  RecordingServer server;
  json sent = manifest("v0.1.3558");
  sent["extra"] = {{"kept", true}};
  server.on("/update-manifest.json", json_reply(sent));
  Updater updater = updater_for({server.base() + "/update-manifest.json"});
  updater.request.headers = {{"X-Channel", "beta"}};
  updater.request.timeout = std::chrono::seconds(30);
  bool hook_ran = false;
  updater.pre_exit_hook = [&] { hook_ran = true; };

  // The result is an error or an optional record, where an empty optional means no release to
  // install.
  auto checked = updater.check();
  ASSERT_TRUE(checked) << checked.error().message;
  ASSERT_TRUE(checked->has_value());
  const UpdateRecord& record = **checked;
  // The leading v of the served version is dropped in the record.
  EXPECT_EQ(record.version, "0.1.3558");
  EXPECT_EQ(record.current_version, "0.1.3557");
  ASSERT_TRUE(record.date);
  EXPECT_TRUE(record.date->rfc3339.starts_with("2026-12-01T10:00:00")) << record.date->rfc3339;
  EXPECT_EQ(record.body, "Fixes");
  EXPECT_EQ(record.download_url.text, "https://releases.example/p.tar.gz");
  EXPECT_EQ(record.signature, "c2ln");
  // The raw document is kept whole, including the unknown extra field.
  EXPECT_EQ(record.raw_json, sent);
  // The target is the updater's os_name, not its platform key.
  EXPECT_EQ(record.target, "linux");
  EXPECT_EQ(record.request.headers, updater.request.headers);
  EXPECT_EQ(record.request.timeout, updater.request.timeout);
  EXPECT_EQ(record.installer_args, updater.installer_args);
  EXPECT_EQ(record.process_arguments, updater.process_arguments);
  EXPECT_EQ(record.product_name, "Vantreck Pelsor");
  EXPECT_EQ(record.pubkey, updater.pubkey);
  ASSERT_TRUE(record.pre_exit_hook);
  // The hook is carried into the record, and calling it runs the updater's callable.
  record.pre_exit_hook();
  EXPECT_TRUE(hook_ran);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The caller's header goes out alongside the updater's default accept and user-agent headers.
  EXPECT_EQ(requests[0].header_values("X-Channel"), std::vector<std::string>{"beta"});
  EXPECT_EQ(requests[0].header_values("accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(requests[0].header_values("user-agent"), std::vector<std::string>{"pelsor-updater/1.0"});

  // An accept header of the caller's replaces the updater's.
  server.clear();
  // The caller's header is capitalized differently from the default, so the replacement ignores
  // case in header names.
  updater.request.headers = {{"Accept", "application/vnd.feed+json"}};
  ASSERT_TRUE(updater.check());
  EXPECT_EQ(server.requests().at(0).header_values("accept"), std::vector<std::string>{"application/vnd.feed+json"});
}

// Each case sends one answer from a single endpoint; a case without an error expects a successful
// check with no record, and errors are compared by prefix since some messages end with parser
// detail.
TEST(UpdateCheck, AnswersOfTheOnlyEndpoint) {
  json no_url = manifest("0.1.3558");
  no_url.erase("platforms");
  json bad_date = manifest(k_running);
  bad_date["pub_date"] = "yesterday";
  json other_platforms = manifest("0.1.3558");
  other_platforms["platforms"].erase("linux-x86_64");
  json equal_without_ours = manifest(k_running);
  equal_without_ours["platforms"].erase("linux-x86_64");

  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> error;  // none: no newer release
  };
  // An equal version succeeds even without our platform entry, so platforms are looked at only for
  // a newer release; a pre-release of the running version counts as older; a bad date fails even
  // for an equal version, so the date is checked before versions are compared.
  const std::vector<Case> cases = {
      {"no content", Reply{.status = 204}, std::nullopt},
      {"not found", Reply{.status = 404, .body = "{}"}, "Could not fetch a valid release JSON from the remote"},
      {"server error", Reply{.status = 500}, "Could not fetch a valid release JSON from the remote"},
      {"equal version, platforms not examined", json_reply(equal_without_ours), std::nullopt},
      {"older pre-release", json_reply(manifest("0.1.3557-rc.1")), std::nullopt},
      {"no url", json_reply(no_url), "the `url` field was not set on the updater response"},
      {"bad date, even when not newer", json_reply(bad_date), "invalid value for `pub_date`: "},
      {"newer without our platform", json_reply(other_platforms),
       "the platform `linux-x86_64` was not found on the response `platforms` object"},
      {"not JSON", Reply{.body = "<html>maintenance</html>"}, "error decoding response body: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingServer server;
    server.on("/feed", c.reply);
    // Each case gets a fresh server, so no recorded route or request carries over.
    auto checked = updater_for({server.base() + "/feed"}).check();
    if (!c.error) {
      ASSERT_TRUE(checked) << checked.error().message;
      EXPECT_FALSE(checked->has_value());
    } else {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().message.starts_with(*c.error)) << checked.error().message;
    }
  }
}

// Build metadata takes part in the comparison, so 0.1.3557+2 counts as newer than the running
// 0.1.3557.
TEST(UpdateCheck, NewerBuildMetadataCountsAndPlatformsFollowTheGivenKey) {
  RecordingServer server;
  // A flat document with address and signature at the top level and no platforms object; without
  // pub_date the record has no date.
  json flat = {{"version", "0.1.3557+2"}, {"url", "https://releases.example/flat.tar.gz"}, {"signature", "ZmxhdA=="}};
  server.on("/flat", json_reply(flat));
  auto checked = updater_for({server.base() + "/flat"}).check();
  ASSERT_TRUE(checked && checked->has_value()) << (checked ? "none" : checked.error().message);
  EXPECT_EQ((*checked)->version, "0.1.3557+2");
  EXPECT_EQ((*checked)->download_url.text, "https://releases.example/flat.tar.gz");
  EXPECT_FALSE((*checked)->date);

  server.on("/feed", json_reply(manifest("0.1.3558")));
  Updater windows = updater_for({server.base() + "/feed"});
  windows.platform_key = "windows-x86_64";
  checked = windows.check();
  ASSERT_TRUE(checked && checked->has_value());
  EXPECT_EQ((*checked)->download_url.text, "https://releases.example/p.msi");

  // The platform key is matched exactly, so a change in case finds no entry.
  windows.platform_key = "Windows-x86_64";
  checked = windows.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "the platform `Windows-x86_64` was not found on the response `platforms` object");

  // With the downgrade rule an older release is one to install.
  Updater downgrade = updater_for({server.base() + "/feed"}, "0.2.0");
  // Running 0.2.0 against a 0.1.3558 feed gives no record under the default rule; .value() would
  // throw if the check had failed.
  EXPECT_TRUE(downgrade.check().value() == std::nullopt);
  downgrade.version_rule = shell::updater::different_version_rule;
  EXPECT_TRUE(downgrade.check().value().has_value());
}

// Works through how a list of endpoints is walked and which failure is reported when none gives an
// answer.
TEST(UpdateCheck, EndpointsAreAskedInOrderAndOnlyTheLastErrorIsKept) {
  RefusingPort refusing;
  RecordingServer server;
  json invalid = manifest("0.1.3558");
  invalid.erase("version");
  server.on("/valid", json_reply(manifest("0.1.3558")));
  server.on("/fails", Reply{.status = 500});
  server.on("/empty", Reply{.status = 204});
  server.on("/invalid", json_reply(invalid));
  server.on("/html", Reply{.body = "<html>"});
  const std::string down = refusing.base() + "/feed";
  auto at = [&](const char* path) { return server.base() + path; };

  auto found = updater_for({down, at("/valid")}).check();
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_TRUE(found->has_value());

  // A 500 answer after a refused connection leaves the refusal as the reported error.
  auto failed = updater_for({down, at("/fails")}).check();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with(refusing.refusal())) << failed.error().message;

  // A no-content answer ends the search with no record, so the valid endpoint after it is never
  // reached.
  auto none = updater_for({down, at("/empty"), at("/valid")}).check();
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());

  auto invalid_then_valid = updater_for({at("/invalid"), at("/valid")}).check();
  ASSERT_TRUE(invalid_then_valid && invalid_then_valid->has_value());

  // The manifest missing its version gives the reported error, and the failing and unregistered
  // endpoints after it do not replace it.
  auto invalid_then_missing = updater_for({at("/invalid"), at("/fails"), at("/missing")}).check();
  ASSERT_FALSE(invalid_then_missing);
  EXPECT_EQ(invalid_then_missing.error().message, "missing field `version`");

  // A refused connection after an invalid manifest replaces that error.
  auto invalid_then_down = updater_for({at("/invalid"), down}).check();
  ASSERT_FALSE(invalid_then_down);
  EXPECT_TRUE(invalid_then_down.error().message.starts_with(refusing.refusal()));

  // A success answer that is no JSON ends the check: the next endpoint is not asked.
  server.clear();
  auto not_json = updater_for({at("/html"), at("/valid")}).check();
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().message.starts_with("error decoding response body: ")) << not_json.error().message;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/html");
}

// A body that stalls part way fails the whole check, while an answer that is merely late counts as
// a failed request and the next endpoint is tried.
TEST(UpdateCheck, ABodyThatBreaksOffEndsTheCheckButASlowAnswerIsARequestFailure) {
  RecordingServer server;
  // The body trickles in a piece every 30 ms, far longer than the time-out, which leaves the head
  // room enough on a busy machine.
  std::vector<std::string> pieces = {"{", "\"version\"", ":", "\"0.1.3558\"", ","};
  // 5 + 100 + 3 = 108 pieces at 30 ms each take about 3.2 seconds, well over the 1000 ms time-out.
  pieces.insert(pieces.end(), 100, " ");
  pieces.insert(pieces.end(), {"\"url\"", ":", "\"x\""});
  server.on("/trickle", Reply{.pieces = pieces});
  server.on("/slow", Reply{.body = "{}", .delay = std::chrono::milliseconds(2500)});
  server.on("/empty", Reply{.status = 204});
  Updater updater = updater_for({server.base() + "/trickle", server.base() + "/empty"});
  updater.request.timeout = std::chrono::milliseconds(1000);
  auto checked = updater.check();
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().message.starts_with("Operation timed out after ")) << checked.error().message;
  // Only the trickling endpoint was asked; the no-content endpoint after it was not.
  EXPECT_EQ(server.requests().size(), 1u);

  // The slow answer waits 2500 ms against the 1000 ms time-out, after which the no-content
  // endpoint gives a successful check with no record.
  updater.endpoints = {url(server.base() + "/slow"), url(server.base() + "/empty")};
  checked = updater.check();
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_FALSE(checked->has_value());
}

// target, arch and current_version are filled in both path and query, and the + of 0.1.3557+7 is
// sent encoded as %2B.
TEST(UpdateCheck, FillsThePlaceholdersOfTheAddress) {
  RecordingServer server;
  server.on("/update/linux/x86_64/0.1.3557%2B7", Reply{.status = 204});
  server.on("/update/linux-aarch64/x86_64/0.1.3557%2B7", Reply{.status = 204});
  const std::string templated =
      server.base() + "/update/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}&t={{target}}&a={{arch}}";
  auto checked = updater_for({templated}, "0.1.3557+7").check();
  ASSERT_TRUE(checked) << checked.error().message;
  ASSERT_EQ(server.requests().size(), 1u);
  // The route is registered by path only; the recorded target also carries the filled-in query.
  EXPECT_EQ(server.requests()[0].target, "/update/linux/x86_64/0.1.3557%2B7?v=0.1.3557%2B7&t=linux&a=x86_64");

  // Encoded braces are placeholders too.
  server.clear();
  Updater encoded =
      updater_for({server.base() + "/update/%7B%7Btarget%7D%7D/x86_64/%7B%7Bcurrent_version%7D%7D"}, "0.1.3557+7");
  // The filled-in target need not match the platform key.
  encoded.os_name = "linux-aarch64";
  checked = encoded.check();
  ASSERT_TRUE(checked) << checked.error().message;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/update/linux-aarch64/x86_64/0.1.3557%2B7");

  // A filled-in address that is no URL stops the check before anything is asked.
  server.clear();
  // os_name "a b" puts a space into the first address, so it fails to parse as a URL; the error
  // equals Url::parse's own message, and the valid second endpoint is never tried.
  Updater broken = updater_for({server.base() + "/{{target}}/feed", server.base() + "/feed"});
  broken.os_name = "a b";
  checked = broken.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, shell::Url::parse(server.base() + "/a b/feed").error().message);
  EXPECT_TRUE(checked.error().message.starts_with("invalid URL: ")) << checked.error().message;
  EXPECT_TRUE(server.requests().empty());
}

// The first server answers with a relative redirect that must be followed to reach the manifest
// over TLS; the second presents a self-signed certificate and must be refused.
TEST(UpdateCheck, FollowsRedirectsAndChecksCertificatesAgainstTheBuiltInRoots) {
  const std::string tls = PELSOR_TEST_TLS_DIR;
  RecordingServer secure(TlsIdentity::from_files(tls + "/localhost.crt", tls + "/localhost.key"));
  secure.on("/update-manifest.json", Reply{.status = 302, .headers = {{"Location", "/releases/latest.json"}}});
  secure.on("/releases/latest.json", json_reply(manifest("0.1.3558")));
  auto checked = updater_for({secure.base() + "/update-manifest.json"}).check();
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_TRUE(checked->has_value());

  RecordingServer untrusted(TlsIdentity::from_files(tls + "/untrusted.crt", tls + "/untrusted.key"));
  untrusted.on("/update-manifest.json", json_reply(manifest("0.1.3558")));
  checked = updater_for({untrusted.base() + "/update-manifest.json"}).check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "SSL certificate problem: self-signed certificate");
}

// An unsupported proxy scheme and a header value holding CR LF each fail before anything is sent,
// though both endpoints are valid; the empty request list at the end covers both checks.
TEST(UpdateCheck, AnInvalidProxyOrHeaderStopsTheCheckBeforeAnyRequest) {
  RecordingServer server;
  server.on("/feed", json_reply(manifest("0.1.3558")));
  Updater updater = updater_for({server.base() + "/feed", server.base() + "/feed"});
  updater.request.proxy = "gopher://127.0.0.1:70";
  auto checked = updater.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "invalid proxy: Unsupported proxy scheme for \"gopher://127.0.0.1:70\"");
  updater.request.proxy.reset();
  updater.request.headers = {{"x-trace", "1\r\nx-injected: 2"}};
  checked = updater.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "invalid HTTP header value for `x-trace`");
  EXPECT_TRUE(server.requests().empty());
}

// ---- building an updater ------------------------------------------------------------------------

struct BuiltApp {
  std::unique_ptr<shell::App> app;
  std::shared_ptr<shell::updater::InstallerLauncher> launcher;
};

// A launcher whose open does nothing, so building an updater never starts a process.
class NoLauncher final : public shell::updater::InstallerLauncher {
 public:
  void open(const std::filesystem::path&, const std::vector<std::string>&, const std::string&) override {}
};

// Gives the context a package name, the running version and the updater entry, then builds an app
// with the plug-in on a test backend; a failed build throws with its message so the test stops
// there.
BuiltApp app_with_updater(const json& entry) {
  shell::Context context;
  context.package_info.name = "Vantreck Pelsor";
  context.package_info.version = *shell::Version::parse(k_running);
  context.config.plugins["updater"] = entry;
  auto launcher = std::make_shared<NoLauncher>();
  shell::Builder builder;
  builder.plugin(shell::updater::init({.launcher = launcher}));
  auto app = std::move(builder).build(std::move(context), std::make_unique<shell::testing::TestBackend>());
  if (!app) throw std::runtime_error(app.error().message);
  return {std::move(*app), launcher};
}

// The endpoints, key and install settings come from the configuration entry; name and version come
// from package information; arguments and extract path come from the running process.
TEST(BuildUpdater, TakesConfigurationPackageInformationAndTheProcess) {
  const json entry = {
      {"endpoints", {"https://releases.example/update-manifest.json", "https://mirror.example/{{target}}"}},
      {"pubkey", "cHVia2V5"},
      {"windows", {{"installMode", "quiet"}, {"installerArgs", {"/D=x"}}}}};
  auto built = app_with_updater(entry);
  auto updater = shell::updater::build_updater(*built.app);
  ASSERT_TRUE(updater) << updater.error().message;
  EXPECT_EQ(updater->product_name, "Vantreck Pelsor");
  EXPECT_EQ(updater->current_version.to_string(), k_running);
  ASSERT_EQ(updater->endpoints.size(), 2u);
  EXPECT_EQ(updater->endpoints[0].text, "https://releases.example/update-manifest.json");
  EXPECT_EQ(updater->pubkey, "cHVia2V5");
  EXPECT_EQ(updater->install_mode, shell::updater::InstallMode::quiet);
  // The windows section's install mode and installer arguments are taken as given.
  EXPECT_EQ(updater->installer_args, std::vector<std::string>{"/D=x"});
  auto process = shell::current_process();
  ASSERT_TRUE(process);
  EXPECT_EQ(updater->process_arguments, process->arguments);
  // The extract path is the folder holding the running executable.
  EXPECT_EQ(updater->extract_path, process->executable.parent_path());
  EXPECT_EQ(updater->os_name, "linux");
  EXPECT_EQ(updater->arch, "x86_64");
  EXPECT_EQ(updater->platform_key, "linux-x86_64");
  EXPECT_TRUE(updater->request.headers.empty());
  EXPECT_FALSE(updater->request.timeout);
  EXPECT_FALSE(updater->request.proxy);
  EXPECT_EQ(updater->launcher, built.launcher);
  ASSERT_TRUE(updater->pre_exit_hook);
  const auto older = *shell::Version::parse("0.1.3556");
  // The rule is called with the current version and a candidate; under the default rule 0.1.3556
  // against 0.1.3557 gives false.
  EXPECT_FALSE(updater->version_rule(updater->current_version, older));

  shell::updater::UpdaterOptions options;
  options.request = {
      .headers = {{"X-A", "1"}}, .timeout = std::chrono::milliseconds(500), .proxy = "http://proxy:8080"};
  // The given target replaces both os_name and the platform key but leaves arch alone.
  options.target = "linux-aarch64";
  options.allow_downgrades = true;
  updater = shell::updater::build_updater(*built.app, options);
  ASSERT_TRUE(updater);
  EXPECT_EQ(updater->os_name, "linux-aarch64");
  EXPECT_EQ(updater->platform_key, "linux-aarch64");
  EXPECT_EQ(updater->arch, "x86_64");
  EXPECT_EQ(updater->request.headers, options.request.headers);
  EXPECT_EQ(updater->request.timeout, options.request.timeout);
  EXPECT_EQ(updater->request.proxy, options.request.proxy);
  // allow_downgrades makes the same older candidate acceptable.
  EXPECT_TRUE(updater->version_rule(updater->current_version, older));
}

// A configuration with a key but no endpoints list fails to build, with a fixed message.
TEST(BuildUpdater, RefusesAConfigurationWithoutEndpoints) {
  auto built = app_with_updater({{"pubkey", "cHVia2V5"}});
  auto updater = shell::updater::build_updater(*built.app);
  ASSERT_FALSE(updater);
  EXPECT_EQ(updater.error().message, "Updater does not have any endpoints set.");
}

}  // namespace
