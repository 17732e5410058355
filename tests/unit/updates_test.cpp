// The program's update road: the command handler's names, the download command's arguments, its
// same-version shortcut and its download into the pending-update file, the pending update's
// installation and the exit handler, and the update check behind the menu item with its dialogs,
// against a loopback release feed.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/core/app/app.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/updater/minisign.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "src/context/create_context.h"
#include "src/host/menu_actions.h"
#include "src/updates/check_task.h"
#include "src/updates/command_handler.h"
#include "src/updates/download_command.h"
#include "src/updates/pending_update.h"
#include "src/updates/pending_update_path.h"
#include "tests/support/page_caller.h"
#include "tests/support/recording_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"
#include "tests/support/update_signing.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using pelsor::PendingUpdate;
using pelsor::testing::RecordingServer;
using pelsor::testing::RefusingPort;
using pelsor::testing::Reply;
using shell::App;
using shell::MessageDialog;
using shell::MessageDialogKind;
using shell::testing::Env;
using shell::testing::read_file;
using shell::testing::ReceivedAnswer;
using shell::testing::Signer;
using shell::testing::TempDir;
using shell::testing::TestBackend;
using shell::updater::UpdateRecord;

// Writes what it was asked to start to standard error, where death tests look for it.
class StderrLauncher final : public shell::updater::InstallerLauncher {
 public:
  // Prints the program path and the parameter string on one line and flushes at once, so a forked
  // death-test child that ends with _Exit still leaves the line where EXPECT_EXIT's pattern looks
  // for it. The argument vector is not printed; the tests check only the program and the
  // parameters.
  void open(const fs::path& program, const std::vector<std::string>&, const std::string& parameters) override {
    std::fprintf(stderr, "launch [%s] [%s]\n", program.c_str(), parameters.c_str());
    std::fflush(stderr);
  }
};

// An address where nothing answers: a record that reached the network would fail on it.
constexpr const char* k_nowhere = "http://127.0.0.1:9/package";

// The digest a download keeps for a verified package of these bytes.
shell::updater::PackageDigest digest_of(const std::string& bytes) {
  // Reads the string's characters as unsigned bytes in place. Tests pass the same string both to
  // the pending file and to store(), so the digest held matches the file unless a test means it
  // not to.
  return shell::updater::package_digest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Builds a record whose download URL is k_nowhere, so any path that uses it to fetch fails; the
// shortcut test relies on that. Only "--flag", the entry after the program path in
// process_arguments, appears after /ARGS in the expected launch parameters. The StderrLauncher
// makes an installation's launch visible on standard error.
UpdateRecord record_of(std::string version) {
  UpdateRecord record;
  record.version = std::move(version);
  record.current_version = "0.1.3557";
  record.download_url = shell::Url::parse(k_nowhere).value();
  record.signature = "unused";
  record.product_name = "Pelsor";
  record.process_arguments = {"/opt/pelsor/pelsor", "--flag"};
  record.launcher = std::make_shared<StderrLauncher>();
  return record;
}

// Each test gets its own temporary folder, environment overrides, loopback feed and application,
// all built again in SetUp.
class UpdateRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pending file lands under temp/data and the extracted installer under temp/tmp. Only tmp
    // is created here: several tests check that the data folder does not exist until a download
    // writes into it.
    env.set("XDG_DATA_HOME", (temp.path / "data").string()).set("TMPDIR", (temp.path / "tmp").string());
    fs::create_directories(temp.path / "tmp");
    build_app(feed.base() + "/update-manifest.json");
  }

  // The application with the updater asking `endpoint` (plain HTTP allowed) and trusting the test
  // signer's key.
  void build_app(const std::string& endpoint) {
    // Destroys any application built earlier before the new one replaces it. The menu test
    // rebuilds against a refusing port, and per the comment further down, destroying the
    // application waits for its tasks.
    app.reset();
    shell::Builder builder;
    builder.plugin(shell::dialog::init())
        .plugin(shell::updater::init({.launcher = std::make_shared<StderrLauncher>()}))
        .manage(PendingUpdate{})
        .invoke_handler(pelsor::dispatch_command);
    // The application takes ownership of `made` in build(), so the raw `backend` pointer is valid
    // only while `app` lives. The page caller is wired to the backend before the build.
    auto made = std::make_unique<TestBackend>();
    backend = made.get();
    page.call_through(*backend);
    shell::Context context = pelsor::create_context();
    // The updater asks only the given endpoint and checks signatures against the test signer's
    // key. The last flag lets it use the loopback feed's plain HTTP.
    context.config.plugins.at("updater") = {
        {"endpoints", {endpoint}}, {"pubkey", Signer::get().pubkey()}, {"dangerousInsecureTransportProtocol", true}};
    auto built = std::move(builder).build(std::move(context), std::move(made));
    // A failed ASSERT here returns from build_app only. gtest records the failure, and `app` stays
    // empty after the reset above.
    ASSERT_TRUE(built) << built.error().message;
    app = std::move(*built);
  }

  // The feed announces `version` with the package at /package, whose bytes and signature are given.
  void publish(const std::string& version, const std::string& package, const std::string& signature) {
    publish_on(feed, version, package, signature);
  }
  // Static so that a forked child can publish on a feed of its own, not only on the fixture's.
  static void publish_on(RecordingServer& feed, const std::string& version, const std::string& package,
                         const std::string& signature) {
    // The manifest's version carries a "v" prefix, while a check reports "0.2.0" and keeps
    // "v0.2.0" only in rawJson. Only linux-x86_64 is listed, which is why a check with another
    // target fails.
    Json manifest = {{"version", "v" + version},
                     {"notes", "What changed"},
                     {"pub_date", "2026-12-01T10:00:00Z"},
                     {"platforms", {{"linux-x86_64", {{"url", feed.base() + "/package"}, {"signature", signature}}}}}};
    // Tests publish again and then override /package with feed.on. Their expectations show that
    // the reply registered last for a path is the one served.
    feed.on("/update-manifest.json", Reply{.headers = {{"Content-Type", "application/json"}}, .body = manifest.dump()});
    feed.on("/package", Reply{.body = package});
  }

  // Adds one for each recorded request whose path matches exactly; a bool converts to 0 or 1.
  std::size_t requests_for(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : feed.requests()) count += request.path == path;
    return count;
  }

  // Waits (running the event loop) until `count` dialogs have been shown.
  std::vector<MessageDialog> wait_for_dialogs(std::size_t count) {
    // Gives up after 20 seconds and returns whatever dialogs exist, possibly fewer than `count`,
    // so callers assert the size themselves.
    backend->pump_until([&] { return backend->dialogs().size() >= count; }, std::chrono::seconds(20));
    return backend->dialogs();
  }

  // The answer as the main window's page receives it.
  ReceivedAnswer send(const std::string& command, shell::Payload payload = Json::object()) {
    // page.send returns the call's handle, and received() turns it into the answer the page sees:
    // ok flag plus a JSON or bytes body.
    return page.received(page.send(command, std::move(payload)));
  }

  // Derived from the XDG_DATA_HOME set in SetUp. Unsetting that variable and HOME leaves the
  // program without a folder for this path.
  fs::path pending_file() const { return temp.path / "data" / "io.vantreck.pelsor" / "pending-update.tar.gz"; }
  // The PendingUpdate registered through manage(); commands, the exit handler, installs and the
  // tests all share this one object.
  PendingUpdate& pending() { return app->state<PendingUpdate>(); }

  TempDir temp{"updates"};
  Env env;
  RecordingServer feed;
  TestBackend* backend = nullptr;
  shell::testing::PageCaller page;
  // Members are destroyed in reverse order, so the application goes first, while the feed still
  // answers and the temporary folder and environment are still in place.
  std::unique_ptr<App> app;
};

// Records a failed expectation if the call succeeded. A bytes body becomes the string "bytes", so
// a comparison with an expected message fails visibly instead of throwing.
Json failure_text(const ReceivedAnswer& answer) {
  EXPECT_FALSE(answer.ok);
  const auto* json = std::get_if<Json>(&answer.body);
  return json ? *json : Json("bytes");
}

TEST_F(UpdateRoad, OnlyTheExactCommandNamesReachTheirCommands) {
  const std::string missing_rid =
      "invalid args `rid` for command `download_desktop_update`: command download_desktop_update missing "
      "required key rid";
  // The missing-rid error shows the call reached the download command's argument parsing.
  EXPECT_EQ(failure_text(send("download_desktop_update")), missing_rid) << "taken by the handler";
  for (std::string name : {"Download_desktop_update", "install_desktop_update", "download_desktop_update ",
                           "install_desktop_update_and_relaunch ", "", "INSTALL_DESKTOP_UPDATE_AND_RELAUNCH"}) {
    SCOPED_TRACE(name);
    // Case, a trailing space, the empty name and the other command names are all reported as not
    // found.
    EXPECT_EQ(failure_text(send(name)), "Command " + name + " not found");
  }
  // A plug-in command never reaches the handler, whatever it ends with.
  EXPECT_NE(failure_text(send("plugin:updater|download_desktop_update")), missing_rid);
}

// Every refused rid leaves no file and no held record; the last two checks prove it.
TEST_F(UpdateRoad, TheDownloadCommandRefusesABadRidBeforeDoingAnything) {
  const std::string prefix = "invalid args `rid` for command `download_desktop_update`: ";
  // A bytes payload and a JSON array both fail, but with different messages: only an object can
  // carry the key.
  EXPECT_EQ(failure_text(send("download_desktop_update", shell::Bytes{1, 2})),
            prefix +
                "command download_desktop_update expected a value for key rid but the IPC call used a bytes payload");
  EXPECT_EQ(failure_text(send("download_desktop_update", Json::array({1}))),
            prefix + "command download_desktop_update missing required key rid");
  // A string, fractions, a negative, 4294967296 (one past the largest 32-bit unsigned value),
  // null, bool, array, object and the exponent form 1e3 all fail parsing as rid.
  for (const char* rid : {R"("7")", "7.0", "-1", "4294967296", "null", "true", "[]", "{}", "1e3"}) {
    SCOPED_TRACE(rid);
    auto text = failure_text(send("download_desktop_update", Json::parse(std::string(R"({"rid":)") + rid + "}")));
    EXPECT_TRUE(text.get<std::string>().starts_with(prefix)) << text;
  }
  // In range: looked up, and absent.
  for (const char* rid : {"0", "4294967295"}) {
    EXPECT_EQ(
        failure_text(send("download_desktop_update", Json::parse(std::string(R"({"rid":)") + rid + R"(,"x":1})"))),
        std::string("The resource id ") + rid + " is invalid.");
  }
  // A resource of another kind under the id is refused the same way.
  auto id = app->resources("main")->add(std::make_shared<std::string>("not an update"));
  EXPECT_EQ(failure_text(send("download_desktop_update", Json{{"rid", id}})),
            "The resource id " + std::to_string(id) + " is invalid.");
  EXPECT_FALSE(fs::exists(pending_file()));
  EXPECT_FALSE(pending().take());
}

TEST_F(UpdateRoad, ADownloadOfTheHeldVersionSucceedsWithoutNetworkOrFile) {
  // An empty digest is enough here, because the shortcut never reads a file.
  pending().store(record_of("0.2.0"), {});
  auto id = app->resources("main")->add(std::make_shared<UpdateRecord>(record_of("0.2.0")));
  // Called twice: a held version stays a no-op, and the resource entry is not consumed.
  for (int call = 0; call < 2; ++call) {
    auto answer = send("download_desktop_update", Json{{"rid", id}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(std::get<Json>(answer.body), Json(nullptr));
  }
  EXPECT_FALSE(fs::exists(pending_file())) << "neither looked at nor written";
  EXPECT_TRUE(app->resources("main")->get<UpdateRecord>(id)) << "the entry stays";
  // Another version, lower ones included, is a different update: it goes to the network and fails.
  auto other = app->resources("main")->add(std::make_shared<UpdateRecord>(record_of("0.1.0")));
  // "0.1.0" is not the held "0.2.0", so the command fetches from k_nowhere and fails.
  EXPECT_FALSE(send("download_desktop_update", Json{{"rid", other}}).ok);
  EXPECT_TRUE(pending().holds_version("0.2.0")) << "a failure leaves what was held";
}

// Both folder variables are unset, yet the install succeeds. With nothing held, no path is
// computed and nothing can fail.
TEST_F(UpdateRoad, InstallingWithNothingHeldTouchesNothing) {
  Env no_folder;
  no_folder.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
  EXPECT_TRUE(pelsor::install_pending_update(*app)) << "the path is not even computed";
}

// Each case starts from an empty data folder, prepares the file's place, holds version 0.2.0 with
// the digest of `verified`, and expects the install to fail with the given message. It then
// expects nothing to be held and the file's place to be as file_left says.
TEST_F(UpdateRoad, AFailedInstallationGivesTheUpdateUpAndReportsWhy) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> prepare;
    std::string error;
    bool file_left = false;
    // False only for the case that unsets both folder variables; that case's file stays because
    // its path can no longer be found.
    bool folder_known = true;
  };
  const auto write = [](const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  };
  // A package that passed its check but is no installer: the install operation refuses it.
  const std::string verified = "\x1f\x8b the verified package";
  const fs::path elsewhere = temp.path / "elsewhere";
  // "not an installer" passes the digest comparison and reaches the install step, while "other
  // bytes" matches the digest of `verified` nowhere and stops at k_package_changed.
  const Case cases[] = {
      {"file removed from outside", [](const fs::path&) {}, "No such file or directory (os error 2)"},
      {"not an installer", [&](const fs::path& file) { write(file, verified); }, "invalid updater binary format"},
      {"a folder in the file's place", [](const fs::path& file) { fs::create_directories(file / "inner"); },
       "Is a directory (os error 21)", true},
      {"no local data folder", [&](const fs::path& file) { write(file, verified); }, "unknown path", true, false},
      // Page script may write in the folder: a package it put there after the check is never run.
      {"other bytes than were verified", [&](const fs::path& file) { write(file, "\x1f\x8b swapped in"); },
       std::string(pelsor::k_package_changed)},
      {"a link in the file's place, even to the verified bytes",
       [&](const fs::path& file) {
         write(elsewhere, verified);
         fs::create_directories(file.parent_path());
         fs::create_symlink(elsewhere, file);
       },
       "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp.path / "data");
    c.prepare(pending_file());
    // Stored after prepare and after remove_all, so every case holds a record when the install
    // starts.
    pending().store(record_of("0.2.0"), digest_of(verified));
    Env folder;
    // `folder` is declared inside the loop, so the unset variables apply only to this case.
    if (!c.folder_known) folder.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
    auto installed = pelsor::install_pending_update(*app);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, c.error);
    EXPECT_FALSE(pending().take()) << "nothing is held any more";
    // symlink_status counts a link as present even when it dangles. In the link case, false means
    // the link itself was removed, not only its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(pending_file())), c.file_left);
    // Each failure gives the update up, so a second install finds nothing held and succeeds.
    EXPECT_TRUE(pelsor::install_pending_update(*app)) << "a second attempt finds nothing";
  }
  // The link's target still holds its bytes: removing the link did not touch it.
  EXPECT_EQ(read_file(elsewhere), verified) << "what a link led to is left alone";
}

TEST_F(UpdateRoad, TheExitHandlerInstallsAtTheExitEventOnlyAndReportsAFailureInOneLine) {
  pending().store(record_of("0.2.0"), {});
  ::testing::internal::CaptureStderr();
  // ready and exit_requested, even with the restart exit code, write nothing and leave the record
  // held.
  pelsor::on_run_event(*app, {shell::RunEvent::Kind::ready, std::nullopt});
  pelsor::on_run_event(*app, {shell::RunEvent::Kind::exit_requested, shell::k_restart_exit_code});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(pending().holds_version("0.2.0")) << "an exit request is not the exit";

  ::testing::internal::CaptureStderr();
  // The exit event installs. With no file written, it reports the failure as one line with the
  // fixed prefix.
  pelsor::on_run_event(*app, {shell::RunEvent::Kind::exit, std::nullopt});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to install pending update: No such file or directory (os error 2)\n");
  ::testing::internal::CaptureStderr();
  // The failed install gave the update up, so the second exit event finds nothing and writes
  // nothing.
  pelsor::on_run_event(*app, {shell::RunEvent::Kind::exit, std::nullopt});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing held: nothing said";
}

// The file and the digest describe the same bytes, so the install passes its comparison and
// reaches the launcher.
TEST_F(UpdateRoad, AHeldUpdateIsInstalledFromTheFileAndTheProcessEnds) {
  fs::create_directories(pending_file().parent_path());
  std::ofstream(pending_file(), std::ios::binary) << "MZ installer bytes";
  pending().store(record_of("0.2.0"), digest_of("MZ installer bytes"));
  // Forked child. Exit code 0 means install_pending_update launched the installer and ended the
  // process without returning; a return would print "returned:" and exit with 3. The pattern needs
  // the launch line, with the versioned installer name and --flag after /ARGS.
  EXPECT_EXIT(
      {
        auto installed = pelsor::install_pending_update(*app);
        std::fprintf(stderr, "returned: %s\n", installed ? "no error" : installed.error().message.c_str());
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "launch \\[.*Pelsor-0\\.2\\.0-installer\\.exe\\] \\[/P /R /UPDATE /ARGS --flag\\]");
  // The child's file changes are visible here because parent and child share the file system: the
  // pending file is gone.
  EXPECT_FALSE(fs::exists(pending_file()));
  std::vector<fs::path> installers;
  // Looks in TMPDIR for folders whose names start with the product and version and an "-updater-"
  // part.
  for (const auto& folder : fs::directory_iterator(temp.path / "tmp")) {
    if (folder.path().filename().string().starts_with("Pelsor-0.2.0-updater-")) {
      installers.push_back(folder.path() / "Pelsor-0.2.0-installer.exe");
    }
  }
  // Exactly one such folder, holding a copy of the pending file's bytes under the installer name.
  ASSERT_EQ(installers.size(), 1u);
  EXPECT_EQ(read_file(installers[0]), "MZ installer bytes");
}

// Polls `done` for up to 20 seconds.
bool eventually(const std::function<bool()>& done) {
  // Checks `done` before the deadline, so a condition already true returns at once. Otherwise it
  // polls every 10 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(UpdateRoad, WritersAndReadersOfThePendingFileTakeTurns) {
  const std::string package = "MZ the new release";
  publish("0.2.0", package, Signer::get().sign(package));
  auto found = send("plugin:updater|check");
  ASSERT_TRUE(found.ok);
  auto record = app->resources("main")->get<UpdateRecord>(std::get<Json>(found.body)["rid"].get<std::uint32_t>());
  ASSERT_TRUE(record);

  // While someone else has the file, a finished download neither writes it nor holds its record:
  // the record held last always belongs to the package written last.
  std::unique_lock file_lock(pending().file_mutex());
  // The download fetches and verifies without the lock, then blocks on file_mutex before writing
  // or storing.
  std::thread download([&] { EXPECT_TRUE(pelsor::download_pending_update(*app, **record)); });
  // The package request shows the download has got past fetching and now waits only for the lock.
  ASSERT_TRUE(eventually([&] { return requests_for("/package") == 1; }));
  // Gives the blocked thread time in which any write or store that ignored the lock would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(pending_file()));
  EXPECT_FALSE(pending().holds_version("0.2.0"));
  // Unlocking lets the download write the file and then hold its record; join waits for both.
  file_lock.unlock();
  download.join();
  EXPECT_EQ(read_file(pending_file()), package);
  EXPECT_TRUE(pending().holds_version("0.2.0"));

  // An installation takes the record only when it has its turn at the file: a download that has
  // the file meanwhile stores its own record, and that record is the one taken with its package.
  std::ofstream(pending_file(), std::ios::binary | std::ios::trunc) << "no installer";
  // Holding the lock again makes the install thread wait before it takes the record or reads the
  // file.
  file_lock.lock();
  // ASSERT_FALSE inside the lambda returns from the lambda only. The failure is still recorded for
  // the test.
  std::thread install([&] {
    auto installed = pelsor::install_pending_update(*app);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "invalid updater binary format");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(pending().holds_version("0.2.0")) << "nothing taken before its turn";
  EXPECT_TRUE(fs::exists(pending_file())) << "neither read nor deleted yet";
  // While the install waits, the test plays a download: new bytes, then a 0.3.0 record with their
  // digest.
  std::ofstream(pending_file(), std::ios::binary | std::ios::trunc) << "still no installer";
  UpdateRecord newer = **record;
  newer.version = "0.3.0";
  pending().store(newer, digest_of("still no installer"));
  file_lock.unlock();
  // The install then takes 0.3.0, reads bytes that match its digest, fails as no installer and
  // removes the file.
  install.join();
  EXPECT_FALSE(fs::exists(pending_file()));
  EXPECT_FALSE(pending().holds_version("0.3.0")) << "the record taken is the one whose package was read";
  EXPECT_FALSE(pending().holds_version("0.2.0"));
}

// Every dialog on these roads offers a single OK button.
void expect_dialog(const MessageDialog& dialog, const std::string& text, const std::string& title,
                   MessageDialogKind kind) {
  EXPECT_EQ(dialog.text, text);
  EXPECT_EQ(dialog.title, title);
  EXPECT_EQ(dialog.kind, kind);
  EXPECT_EQ(dialog.buttons, shell::MessageDialogButtons::ok);
  EXPECT_EQ(dialog.owner, std::nullopt) << "every dialog stands on its own";
}

TEST_F(UpdateRoad, APageDownloadsAFoundUpdateIntoThePendingFileOnce) {
  const std::string package = "MZ the new release";
  publish("0.2.0", package, Signer::get().sign(package));
  // The headers option is a list of name-value pairs; the assertion on the first request shows it
  // was sent with the manifest request.
  auto found = send("plugin:updater|check", Json{{"headers", Json::array({Json::array({"X-Channel", "beta"})})}});
  ASSERT_TRUE(found.ok) << std::get<Json>(found.body);
  const Json& release = std::get<Json>(found.body);
  EXPECT_EQ(release["version"], "0.2.0");
  EXPECT_EQ(release["currentVersion"], "0.1.3557");
  EXPECT_EQ(release["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(release["body"], "What changed");
  EXPECT_EQ(release["rawJson"]["version"], "v0.2.0");
  // The check makes one request, for the manifest only; the package is not fetched until a
  // download.
  ASSERT_EQ(feed.requests().size(), 1u);
  EXPECT_EQ(feed.requests()[0].header_values("X-Channel"), std::vector<std::string>{"beta"});

  // The folder above the file does not exist yet: it is made.
  ASSERT_FALSE(fs::exists(pending_file().parent_path()));
  // The first call creates the missing folder, then fetches, verifies and writes. The second finds
  // 0.2.0 held and returns null without a request.
  for (int call = 0; call < 2; ++call) {
    auto answer = send("download_desktop_update", Json{{"rid", release["rid"]}});
    ASSERT_TRUE(answer.ok) << std::get<Json>(answer.body);
    EXPECT_EQ(std::get<Json>(answer.body), Json(nullptr));
  }
  EXPECT_EQ(requests_for("/package"), 1u) << "the held version is not fetched again";
  EXPECT_EQ(read_file(pending_file()), package);
  EXPECT_TRUE(pending().holds_version("0.2.0"));
}

TEST_F(UpdateRoad, APackageChangedAfterItsDownloadIsNotInstalled) {
  const std::string package = "MZ the new release";
  publish("0.2.0", package, Signer::get().sign(package));
  auto found = send("plugin:updater|check");
  ASSERT_TRUE(found.ok);
  // A successful download writes the package and holds 0.2.0 with the package's digest.
  ASSERT_TRUE(send("download_desktop_update", Json{{"rid", std::get<Json>(found.body)["rid"]}}).ok);
  ASSERT_EQ(read_file(pending_file()), package);

  // Page script may write in the local data folder: it overwrites the verified package.
  std::ofstream(pending_file(), std::ios::binary | std::ios::trunc) << "\x1f\x8b a package of the page's own";
  // The overwritten bytes no longer match the held digest, so the install refuses with
  // k_package_changed.
  auto installed = pelsor::install_pending_update(*app);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, pelsor::k_package_changed);
  // The refused file is removed and the record dropped, so the page's bytes cannot be run later.
  EXPECT_FALSE(fs::exists(pending_file()));
  EXPECT_FALSE(pending().take()) << "the update is given up";
}

// Lets files of this process grow to `limit` bytes only; a write beyond fails with EFBIG.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered; the hard limit is kept, so the destructor may raise the soft
  // limit again.
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignoring SIGXFSZ makes a write past the limit return EFBIG instead of the signal ending the
    // test process.
    saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Restores the limit first and the signal disposition after it.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_signal_);
  }

 private:
  rlimit saved_{};
  void (*saved_signal_)(int);
};

TEST_F(UpdateRoad, TheDownloadReplacesThePendingFileWholeAndNeverWritesThroughALink) {
  // A page renamed a link to the user's own file into the pending file's place.
  const fs::path thesis = temp.path / "Documents" / "thesis.txt";
  fs::create_directories(thesis.parent_path());
  std::ofstream(thesis, std::ios::binary) << "my thesis";
  fs::create_directories(pending_file().parent_path());
  // The link takes the pending file's exact path, so a download writing through it would change
  // thesis.txt.
  fs::create_symlink(thesis, pending_file());

  const std::string package = "MZ the new release";
  publish("0.2.0", package, Signer::get().sign(package));
  auto found = send("plugin:updater|check");
  ASSERT_TRUE(found.ok);
  // The download succeeds, but replaces the link with a regular file holding the package.
  auto answer = send("download_desktop_update", Json{{"rid", std::get<Json>(found.body)["rid"]}});
  ASSERT_TRUE(answer.ok) << std::get<Json>(answer.body);
  EXPECT_EQ(read_file(thesis), "my thesis");
  EXPECT_FALSE(fs::is_symlink(pending_file()));
  EXPECT_EQ(read_file(pending_file()), package);

  // A write that fails midway leaves the held package and its record as they were.
  const std::string newer = "MZ the newer release, longer";
  publish("0.3.0", newer, Signer::get().sign(newer));
  found = send("plugin:updater|check");
  ASSERT_TRUE(found.ok);
  auto record = app->resources("main")->get<UpdateRecord>(std::get<Json>(found.body)["rid"].get<std::uint32_t>());
  ASSERT_TRUE(record);
  // The limit lives only inside the lambda, so the reads and the directory listing after it run
  // without the limit.
  auto written = [&] {
    // 8 bytes is less than the newer package's length, so writing it fails partway.
    FileSizeLimit limit(8);
    return pelsor::download_pending_update(*app, **record);
  }();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "File too large (os error 27)");
  // The older package, already on disk, is not rewritten, so the limit does not touch it.
  EXPECT_EQ(read_file(pending_file()), package);
  EXPECT_TRUE(pending().holds_version("0.2.0"));
  // One entry in the folder means no temporary file from the failed write was left beside the
  // pending file.
  EXPECT_EQ(std::distance(fs::directory_iterator(pending_file().parent_path()), fs::directory_iterator()), 1)
      << "no partial file beside it";
}

TEST_F(UpdateRoad, ThePagesCheckTakesItsOptionsAndRefusesBadOnesBeforeAsking) {
  const std::string package = "MZ an older release";
  publish("0.1.0", package, Signer::get().sign(package));
  // 0.1.0 is lower than the record's current version 0.1.3557, so the check answers null.
  auto none = send("plugin:updater|check", Json{{"timeout", 5000}});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(std::get<Json>(none.body), Json(nullptr)) << "an older release is no update";
  // allowDowngrades makes the older release an update, and the largest 64-bit unsigned value is
  // accepted as a timeout.
  auto older = send("plugin:updater|check", Json{{"allowDowngrades", true}, {"timeout", 0xffffffffffffffffu}});
  ASSERT_TRUE(older.ok) << std::get<Json>(older.body);
  EXPECT_EQ(std::get<Json>(older.body)["version"], "0.1.0");
  // This check still reaches the feed, the third request; it fails only on the manifest's
  // platforms.
  EXPECT_EQ(failure_text(send("plugin:updater|check", Json{{"allowDowngrades", true}, {"target", "windows-x86_64"}})),
            "the platform `windows-x86_64` was not found on the response `platforms` object");
  ASSERT_EQ(feed.requests().size(), 3u);

  // A negative, a fraction, a bool, a string and an array are refused while the arguments are
  // parsed.
  for (const char* timeout : {"-1", "1.5", "true", R"("100")", "[]"}) {
    SCOPED_TRACE(timeout);
    auto text = failure_text(send("plugin:updater|check", Json::parse(std::string(R"({"timeout":)") + timeout + "}")));
    EXPECT_TRUE(text.get<std::string>().starts_with("invalid args `timeout` for command `check`: ")) << text;
  }
  // The count stays 3, so none of the refused checks sent a request.
  EXPECT_EQ(feed.requests().size(), 3u) << "a refused option asks nothing";
}

TEST_F(UpdateRoad, AFeedAnswerNestedDeeperThan512LevelsIsRefused) {
  // The page receives the manifest as the feed sent it, and copying or printing a JSON value takes
  // stack for every level: a deep one used to end the program with a stack overflow.
  const std::string package = "MZ the new release";
  publish("0.2.0", package, Signer::get().sign(package));
  const std::string manifest =
      Json{{"version", "v0.2.0"},
           {"platforms",
            {{"linux-x86_64", {{"url", feed.base() + "/package"}, {"signature", Signer::get().sign(package)}}}}}}
          .dump();
  // Cuts the manifest before its final brace and appends an "extra" key holding `levels` nested
  // arrays. The manifest object adds one more level.
  auto nested = [&](std::size_t levels) {
    std::string text = manifest.substr(0, manifest.rfind('}'));
    text += ",\"extra\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    return Reply{.headers = {{"Content-Type", "application/json"}}, .body = text};
  };

  // 200000 levels, and 512 arrays plus the object (513 levels), are both refused while the body is
  // decoded.
  feed.on("/update-manifest.json", nested(200000));
  EXPECT_EQ(failure_text(send("plugin:updater|check")), "error decoding response body: nested deeper than 512 levels");
  feed.on("/update-manifest.json", nested(512));
  EXPECT_EQ(failure_text(send("plugin:updater|check")), "error decoding response body: nested deeper than 512 levels");

  // With the manifest's own object, 512 levels in all is the most the page is given.
  feed.on("/update-manifest.json", nested(511));
  auto found = send("plugin:updater|check");
  ASSERT_TRUE(found.ok) << std::get<Json>(found.body);
  EXPECT_EQ(std::get<Json>(found.body)["version"], "0.2.0");
}

TEST_F(UpdateRoad, APackageThatFailsItsCheckChangesNothing) {
  const std::string package = "MZ the new release";
  // An older version and its file are held first, so each case can show that a failed download
  // leaves both alone.
  pending().store(record_of("0.1.9"), {});
  fs::create_directories(pending_file().parent_path());
  std::ofstream(pending_file(), std::ios::binary) << "the held package";
  struct Case {
    const char* what;
    std::string signature;
    Reply package_reply;
    std::string error;
  };
  // sign(package, true) gives a signature refused as UnexpectedKeyId. A changed body fails the
  // signature check, and a 404 fails the download itself.
  const Case cases[] = {
      {"signed with another key", Signer::get().sign(package, true), Reply{.body = package}, "UnexpectedKeyId"},
      {"changed after signing", Signer::get().sign(package), Reply{.body = package + "!"}, "InvalidSignature"},
      {"missing on the server", Signer::get().sign(package), Reply{.status = 404},
       "`Download request failed with status: 404 Not Found`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Publishing again restores the manifest with this case's signature; the feed.on after it sets
    // the package reply.
    publish("0.2.0", package, c.signature);
    feed.on("/package", c.package_reply);
    auto found = send("plugin:updater|check");
    ASSERT_TRUE(found.ok);
    auto answer = send("download_desktop_update", Json{{"rid", std::get<Json>(found.body)["rid"]}});
    EXPECT_EQ(failure_text(answer), c.error);
    // After each failure, the held file and record are unchanged.
    EXPECT_EQ(read_file(pending_file()), "the held package");
    EXPECT_TRUE(pending().holds_version("0.1.9"));
  }
}

TEST_F(UpdateRoad, TheMenuCheckTellsThatThereIsNoUpdateOrThatTheCheckFailed) {
  // A 204 answer to the manifest request is reported as no update, with an info dialog.
  feed.on("/update-manifest.json", Reply{.status = 204});
  pelsor::on_menu_check_for_updates(*app, {"check_for_updates"});
  auto shown = wait_for_dialogs(1);
  ASSERT_EQ(shown.size(), 1u);
  expect_dialog(shown[0], "There are currently no updates available.", "Update", MessageDialogKind::info);
  // Dismissing clears the dialog list, so the next wait counts from one again.
  EXPECT_TRUE(backend->dismiss_dialog(0, true));
  EXPECT_EQ(requests_for("/package"), 0u);

  // Rebuilding against a port that refuses connections makes the check itself fail, which gives
  // the error dialog.
  RefusingPort unreachable;
  build_app(unreachable.base() + "/update-manifest.json");
  pelsor::on_menu_check_for_updates(*app, {"check_for_updates"});
  shown = wait_for_dialogs(1);
  ASSERT_EQ(shown.size(), 1u);
  expect_dialog(shown[0], "Error encountered while checking for updates. Please try again later.", "Update",
                MessageDialogKind::error);
  EXPECT_TRUE(backend->dismiss_dialog(0, true));
  // Another id starts nothing.
  pelsor::on_menu_check_for_updates(*app, {"Check for Updates"});
  // Returning false means no dialog appeared within 300 ms for an id other than
  // "check_for_updates".
  EXPECT_FALSE(backend->pump_until([&] { return backend->dialogs().size() > 1; }, std::chrono::milliseconds(300)));
}

TEST_F(UpdateRoad, AFoundUpdateIsAnnouncedDownloadedAndNotInstalledWhenItsSignatureFails) {
  const std::string package = "MZ the new release";
  // The signature is one the download refuses as UnexpectedKeyId.
  publish("0.2.0", package, Signer::get().sign(package, true));
  ::testing::internal::CaptureStderr();
  // The menu road announces first and downloads in the background; the second dialog appears even
  // though the download fails.
  pelsor::on_menu_check_for_updates(*app, {"check_for_updates"});
  auto shown = wait_for_dialogs(2);
  ASSERT_EQ(shown.size(), 2u);
  expect_dialog(shown[0],
                "New update available: 0.2.0. Feel free to use the app while it downloads in the background. "
                "We'll notify you when the download is complete.",
                "Update Available", MessageDialogKind::info);
  expect_dialog(shown[1], "Update has been downloaded and will be applied the next time you start the app.",
                "Download Complete", MessageDialogKind::info);
  // The package was requested once before the second dialog was shown.
  EXPECT_EQ(requests_for("/package"), 1u) << "the whole package is there before the dialog";
  EXPECT_TRUE(backend->dismiss_dialog(1, true));
  app.reset();  // waits for the task
  // The failure is printed with a fixed prefix on standard error. It is read after the reset
  // waited for the task.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Update download failed: UnexpectedKeyId\n");
  // No data folder was created, so this road wrote nothing to the pending-update file.
  EXPECT_FALSE(fs::exists(temp.path / "data")) << "the menu's road never touches the pending-update file";
}

TEST_F(UpdateRoad, AFoundUpdateIsInstalledOnceTheDownloadCompleteDialogIsDismissed) {
  const std::string package = "MZ the new release";
  const std::string signature = Signer::get().sign(package);
  // Forked child. After "dismissing", closing the second dialog installs and ends the process with
  // code 0, launching the versioned installer. The endless pump and _Exit(3) make any other
  // outcome fail.
  EXPECT_EXIT(
      {
        // A forked child has none of the parent's threads: it gets a feed and an application of
        // its own, and leaves the parent's alone (its workers are not here to be waited for).
        (void)app.release();
        RecordingServer child_feed;
        publish_on(child_feed, "0.2.0", package, signature);
        build_app(child_feed.base() + "/update-manifest.json");
        pending().store(record_of("0.1.9"), {});
        pelsor::on_menu_check_for_updates(*app, {"check_for_updates"});
        wait_for_dialogs(2);
        std::fprintf(stderr, "dismissing\n");
        backend->dismiss_dialog(1, true);
        backend->pump_until([] { return false; }, std::chrono::seconds(20));
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "dismissing\nlaunch \\[.*/Pelsor-0\\.2\\.0-installer\\.exe\\]");
}

}  // namespace
