// The program's update road without a network: the command handler's names, the download
// command's arguments and its same-version shortcut, the pending update's installation and the exit
// handler.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/core/app.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "src/context/create_context.h"
#include "src/updates/command_handler.h"
#include "src/updates/pending_update.h"
#include "src/updates/pending_update_path.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using pelsor::PendingUpdate;
using shell::App;
using shell::Origin;
using shell::testing::Env;
using shell::testing::ReceivedAnswer;
using shell::testing::TempDir;
using shell::testing::TestBackend;
using shell::updater::UpdateRecord;

// Writes what it was asked to start to standard error, where death tests look for it.
class StderrLauncher final : public shell::updater::InstallerLauncher {
 public:
  void open(const fs::path& program, const std::vector<std::string>&, const std::string& parameters) override {
    std::fprintf(stderr, "launch [%s] [%s]\n", program.c_str(), parameters.c_str());
    std::fflush(stderr);
  }
};

// An address where nothing answers: a record that reached the network would fail on it.
constexpr const char* k_nowhere = "http://127.0.0.1:9/package";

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

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class UpdateRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (temp.path / "data").string()).set("TMPDIR", (temp.path / "tmp").string());
    fs::create_directories(temp.path / "tmp");
    shell::Builder builder;
    builder.plugin(shell::updater::init({.launcher = std::make_shared<StderrLauncher>()}))
        .manage(PendingUpdate{})
        .invoke_handler(pelsor::dispatch_command);
    auto made = std::make_unique<TestBackend>();
    backend = made.get();
    auto built = std::move(builder).build(pelsor::create_context(), std::move(made));
    ASSERT_TRUE(built) << built.error().message;
    app = std::move(*built);
  }

  ReceivedAnswer send(std::string command, shell::Payload payload = Json::object()) {
    int number = backend->send_command(std::move(command), "main", "main", Origin::local(), std::move(payload));
    auto answer = backend->wait_answer(number);
    EXPECT_TRUE(answer) << "no answer";
    return answer.value_or(ReceivedAnswer{false, Json("no answer")});
  }

  fs::path pending_file() const { return temp.path / "data" / "io.vantreck.pelsor" / "pending-update.tar.gz"; }
  PendingUpdate& pending() { return app->state<PendingUpdate>(); }

  TempDir temp{"updates"};
  Env env;
  TestBackend* backend = nullptr;
  std::unique_ptr<App> app;
};

Json failure_text(const ReceivedAnswer& answer) {
  EXPECT_FALSE(answer.ok);
  const auto* json = std::get_if<Json>(&answer.body);
  return json ? *json : Json("bytes");
}

TEST_F(UpdateRoad, OnlyTheExactCommandNamesReachTheirCommands) {
  const std::string missing_rid =
      "invalid args `rid` for command `download_desktop_update`: command download_desktop_update missing "
      "required key rid";
  EXPECT_EQ(failure_text(send("download_desktop_update")), missing_rid) << "taken by the handler";
  for (std::string name : {"Download_desktop_update", "install_desktop_update", "download_desktop_update ",
                           "install_desktop_update_and_relaunch ", "", "INSTALL_DESKTOP_UPDATE_AND_RELAUNCH"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure_text(send(name)), "Command " + name + " not found");
  }
  // A plug-in command never reaches the handler, whatever it ends with.
  EXPECT_NE(failure_text(send("plugin:updater|download_desktop_update")), missing_rid);
}

TEST_F(UpdateRoad, TheDownloadCommandRefusesABadRidBeforeDoingAnything) {
  const std::string prefix = "invalid args `rid` for command `download_desktop_update`: ";
  EXPECT_EQ(failure_text(send("download_desktop_update", shell::Bytes{1, 2})),
            prefix +
                "command download_desktop_update expected a value for key rid but the IPC call used a bytes payload");
  EXPECT_EQ(failure_text(send("download_desktop_update", Json::array({1}))),
            prefix + "command download_desktop_update missing required key rid");
  for (const char* rid : {R"("7")", "7.0", "-1", "4294967296", "null", "true", "[]", "{}", "1e3"}) {
    SCOPED_TRACE(rid);
    auto text = failure_text(send("download_desktop_update", Json::parse(std::string(R"({"rid":)") + rid + "}")));
    EXPECT_TRUE(text.get<std::string>().starts_with(prefix)) << text;
  }
  // In range: looked up, and absent.
  for (const char* rid : {"0", "4294967295"}) {
    EXPECT_EQ(failure_text(send("download_desktop_update", Json::parse(std::string(R"({"rid":)") + rid + R"(,"x":1})"))),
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
  pending().store(record_of("0.2.0"));
  auto id = app->resources("main")->add(std::make_shared<UpdateRecord>(record_of("0.2.0")));
  for (int call = 0; call < 2; ++call) {
    auto answer = send("download_desktop_update", Json{{"rid", id}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(std::get<Json>(answer.body), Json(nullptr));
  }
  EXPECT_FALSE(fs::exists(pending_file())) << "neither looked at nor written";
  EXPECT_TRUE(app->resources("main")->get<UpdateRecord>(id)) << "the entry stays";
  // Another version, lower ones included, is a different update: it goes to the network and fails.
  auto other = app->resources("main")->add(std::make_shared<UpdateRecord>(record_of("0.1.0")));
  EXPECT_FALSE(send("download_desktop_update", Json{{"rid", other}}).ok);
  EXPECT_TRUE(pending().holds_version("0.2.0")) << "a failure leaves what was held";
}

TEST_F(UpdateRoad, InstallingWithNothingHeldTouchesNothing) {
  Env no_folder;
  no_folder.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
  EXPECT_TRUE(pelsor::install_pending_update(*app)) << "the path is not even computed";
}

TEST_F(UpdateRoad, AFailedInstallationGivesTheUpdateUpAndReportsWhy) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> prepare;
    std::string error;
    bool file_left = false;
    bool folder_known = true;
  };
  const auto write = [](const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  };
  const Case cases[] = {
      {"file removed from outside", [](const fs::path&) {}, "No such file or directory (os error 2)"},
      {"not an installer", [&](const fs::path& file) { write(file, "\x1f\x8b gzip bytes"); },
       "invalid updater binary format"},
      {"a folder in the file's place", [](const fs::path& file) { fs::create_directories(file / "inner"); },
       "Is a directory (os error 21)", true},
      {"no local data folder", [&](const fs::path& file) { write(file, "MZ"); }, "unknown path", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp.path / "data");
    c.prepare(pending_file());
    pending().store(record_of("0.2.0"));
    Env folder;
    if (!c.folder_known) folder.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
    auto installed = pelsor::install_pending_update(*app);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, c.error);
    EXPECT_FALSE(pending().take()) << "nothing is held any more";
    EXPECT_EQ(fs::exists(pending_file()), c.file_left);
    EXPECT_TRUE(pelsor::install_pending_update(*app)) << "a second attempt finds nothing";
  }
}

TEST_F(UpdateRoad, TheExitHandlerInstallsAtTheExitEventOnlyAndReportsAFailureInOneLine) {
  pending().store(record_of("0.2.0"));
  ::testing::internal::CaptureStderr();
  pelsor::on_run_event(*app, {shell::RunEvent::Kind::ready, std::nullopt});
  pelsor::on_run_event(*app, {shell::RunEvent::Kind::exit_requested, shell::k_restart_exit_code});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(pending().holds_version("0.2.0")) << "an exit request is not the exit";

  ::testing::internal::CaptureStderr();
  pelsor::on_run_event(*app, {shell::RunEvent::Kind::exit, std::nullopt});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to install pending update: No such file or directory (os error 2)\n");
  ::testing::internal::CaptureStderr();
  pelsor::on_run_event(*app, {shell::RunEvent::Kind::exit, std::nullopt});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing held: nothing said";
}

TEST_F(UpdateRoad, AHeldUpdateIsInstalledFromTheFileAndTheProcessEnds) {
  fs::create_directories(pending_file().parent_path());
  std::ofstream(pending_file(), std::ios::binary) << "MZ installer bytes";
  pending().store(record_of("0.2.0"));
  EXPECT_EXIT(
      {
        (void)pelsor::install_pending_update(*app);
        std::fprintf(stderr, "returned\n");
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "launch \\[.*Pelsor-0\\.2\\.0-installer\\.exe\\] \\[/P /R /UPDATE /ARGS --flag\\]");
  EXPECT_FALSE(fs::exists(pending_file()));
  std::vector<fs::path> installers;
  for (const auto& folder : fs::directory_iterator(temp.path / "tmp")) {
    if (folder.path().filename().string().starts_with("Pelsor-0.2.0-updater-")) {
      installers.push_back(folder.path() / "Pelsor-0.2.0-installer.exe");
    }
  }
  ASSERT_EQ(installers.size(), 1u);
  EXPECT_EQ(read(installers[0]), "MZ installer bytes") << "the bytes on disk, not verified again";
}

}  // namespace
