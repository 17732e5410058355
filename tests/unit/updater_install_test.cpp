/*
 * Exercises the updater's install step: quoting of launch arguments, telling an installer's kind
 * from its first bytes, building the installer's command line for each install mode, and whole
 * installations of executables, Windows Installer packages and ZIP archives. InstallTest gives
 * each test a fresh folder under the working directory whose "tmp" subfolder becomes TMPDIR, so
 * update folders are made there. It also clears SYSTEMROOT, and TearDown restores both variables
 * and deletes the folder. A sound installation runs the pre-exit hook, then the RecordingLauncher,
 * then ends the process with code 0. Those tests therefore run inside EXPECT_EXIT and afterwards
 * read the files and launch report the child left on disk, while failed installations return an
 * error and must reach neither hook nor launcher.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/core/base/os_error.h"
#include "shell/plugins/updater/install.h"
#include "shell/plugins/updater/updater.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using shell::testing::read_file;
using shell::updater::escape_launch_argument;
using shell::updater::install;
using shell::updater::installer_kind;
using shell::updater::installer_launch;
using shell::updater::InstallerKind;
using shell::updater::InstallMode;
using shell::updater::UpdateRecord;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each char of the text into a byte, keeping embedded zero bytes the string_view holds.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A ZIP archive made by libzip from (name, content) pairs; a name ending in "/" is a folder.
Bytes make_zip(const fs::path& scratch, const std::vector<std::pair<std::string, std::string>>& entries) {
  // The archive is written to a scratch file and read back, and the file is removed once read.
  int error = 0;
  zip_t* archive = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr) << error;
  for (const auto& [name, content] : entries) {
    if (name.ends_with('/')) {
      EXPECT_GE(zip_dir_add(archive, name.c_str(), 0), 0) << zip_strerror(archive);
      continue;
    }
    // With freep 0, libzip neither owns nor frees the buffer. The content lives in entries, which
    // outlast zip_close, where the data is read.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, 0), 0) << zip_strerror(archive);
  }
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
  // failure still returns whatever bytes were written.
  EXPECT_EQ(zip_close(archive), 0);
  const std::string text = read_file(scratch);
  fs::remove(scratch);
  return bytes_of(text);
}

// The text libzip gives for an error code, so expected messages follow the installed libzip's
// wording.
std::string libzip_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Writes what it was asked to start to a report file, together with the content of the
// installer file (the program itself, or the package that msiexec is given), and marks the start
// on standard error so that the order against the pre-exit hook shows.
class RecordingLauncher final : public shell::updater::InstallerLauncher {
 public:
  explicit RecordingLauncher(fs::path report) : report_(std::move(report)) {}
  void open(const fs::path& program, const std::vector<std::string>& arguments,
            const std::string& parameters) override {
    // For msiexec the package path is the argument after "/i"; otherwise the program file itself
    // is the installer whose content is recorded.
    const fs::path installer = program.filename() == "msiexec.exe" ? fs::path(arguments.at(1)) : program;
    nlohmann::json report = {{"program", program.string()},
                             {"arguments", arguments},
                             {"parameters", parameters},
                             {"installer_content", bytes_of(read_file(installer))},
                             {"installer_executable", ::access(installer.c_str(), X_OK) == 0}};
    // Each call replaces the report, so it holds the last launch only.
    std::ofstream(report_) << report.dump();
    std::cerr << "[launch]";
    // Counts launches in this process only; a launch in a death-test child leaves the parent's
    // count unchanged.
    ++calls;
  }
  int calls = 0;

 private:
  fs::path report_;
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, which is why name is a mutable string. A failure
    // stops SetUp before anything depends on base_.
    std::string name = (fs::current_path() / "updater_install_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    base_ = name;
    temp_ = base_ / "tmp";
    fs::create_directory(temp_);
    // The old values are saved before they are changed so TearDown can put them back.
    save_env("TMPDIR");
    save_env("SYSTEMROOT");
    ::setenv("TMPDIR", temp_.c_str(), 1);
    ::unsetenv("SYSTEMROOT");
    // The report lies in base_, outside the temporary folder, so update_folders never lists it.
    launcher_ = std::make_shared<RecordingLauncher>(base_ / "launch.json");
  }
  void TearDown() override {
    for (const auto& [key, value] : saved_env_) {
      if (value) {
        ::setenv(key.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(key.c_str());
      }
    }
    // Removes everything the test and its death-test children left, update folders included.
    fs::remove_all(base_);
  }

  UpdateRecord record() const {
    UpdateRecord r;
    r.version = "1.2.3";
    r.current_version = "1.0.0";
    r.product_name = "Pelsor";
    r.install_mode = InstallMode::passive;
    // The first argument is the program's own path. The launch drops it and passes the rest, as
    // "--open book 1" in the expected parameters shows.
    r.process_arguments = {"/opt/pelsor/pelsor", "--open", "book 1"};
    r.launcher = launcher_;
    // Writes "[hook]" so the exit tests can see that the hook ran before "[launch]".
    r.pre_exit_hook = [] { std::cerr << "[hook]"; };
    return r;
  }

  // Installs `package` for record(); a sound installation ends the process with exit code 0. One
  // that returns instead writes why, which the death test shows as the process's output.
  void install_and_end(const Bytes& package) const {
    // In a death test, a return means no exit happened. The printed reason then stands in the
    // child's output, and the "[hook][launch]" pattern does not match.
    auto installed = install(record(), package);
    std::cerr << "the installation returned: " << (installed ? "no error" : installed.error().message) << "\n";
  }

  // For installations that must fail: one that went ahead would end the test program with exit
  // code 0 and hide every later test, so it aborts instead.
  UpdateRecord record_that_must_fail() const {
    // abort ends the test program with a signal, so an installation that goes ahead fails loudly
    // instead of exiting with 0 as if the run had passed.
    UpdateRecord r = record();
    r.pre_exit_hook = [] {
      std::cerr << "the installation went ahead\n";
      std::abort();
    };
    return r;
  }

  // The update folders made in the temporary folder so far.
  std::vector<fs::path> update_folders() const {
    std::vector<fs::path> folders;
    // Lists every entry in the temporary folder, folder or not. Failed installations leave theirs
    // behind, so the list grows across cases.
    for (const auto& entry : fs::directory_iterator(temp_)) folders.push_back(entry.path());
    return folders;
  }

  nlohmann::json launch_report() const { return nlohmann::json::parse(read_file(base_ / "launch.json")); }

  fs::path scratch() const { return base_ / "scratch.zip"; }

  fs::path base_;
  fs::path temp_;
  std::shared_ptr<RecordingLauncher> launcher_;

 private:
  void save_env(const std::string& key) {
    const char* value = std::getenv(key.c_str());
    saved_env_.emplace_back(key, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// The single update folder, checked against the naming rule.
fs::path only_update_folder(const std::vector<fs::path>& folders) {
  // Expects exactly one entry, named from product name, version, "updater" and six letters or
  // digits. An empty list yields an empty path, so callers go on after the failed expectation.
  EXPECT_EQ(folders.size(), 1u);
  if (folders.empty()) return {};
  EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("Pelsor-1\\.2\\.3-updater-[A-Za-z0-9]{6}")))
      << folders[0];
  return folders[0];
}

TEST(UpdaterInstall, EscapesLaunchArguments) {
  // An argument with no space, no quote and at least one byte passes unchanged. Otherwise it is
  // enclosed in two double quotes on each side, only after the first "=" when it starts with a
  // hyphen, and each quote inside becomes four: a"b gives ""a""""b"". Invalid UTF-8 becomes U+FFFD
  // either way.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"letters", "letters"},
      {"--flag", "--flag"},
      {"-k=v", "-k=v"},
      {"", "\"\"\"\""},
      {"a b", "\"\"a b\"\""},
      {"-k=a b", "-k=\"\"a b\"\""},
      {"-k=a=b c", "-k=\"\"a=b c\"\""},
      {"k=a b", "\"\"k=a b\"\""},  // no leading hyphen: enclosed whole
      {"-a b", "\"\"-a b\"\""},    // no equals sign: enclosed whole
      {"a\"b", "\"\"a\"\"\"\"b\"\""},
      {"say \"hi\"", "\"\"say \"\"\"\"hi\"\"\"\"\"\""},
      {"-k=\"v\"", "-k=\"\"\"\"\"\"v\"\"\"\"\"\""},
      {"\xF0\x9F\x93\x96", "\xF0\x9F\x93\x96"},  // valid four-byte sequence kept
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                                     // a stray byte
      {"\xE2\x82 x", "\"\"\xEF\xBF\xBD x\"\""},                  // a cut-off sequence is one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: one per byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong form
      {"x\xF4\x90\x80\x80", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(escape_launch_argument(argument), expected) << argument;
  }
}

TEST(UpdaterInstall, TellsInstallerKindFromFirstBytes) {
  using Kind = std::optional<InstallerKind>;
  // A ZIP signature may follow other bytes, as in the fourth case. Cut-off signatures and a gzip
  // header are no installer kind, and neither is an empty package.
  const std::vector<std::pair<std::string, Kind>> cases = {
      {std::string("PK\x03\x04rest", 8), InstallerKind::zip_archive},
      {std::string("PK\x05\x06", 4), InstallerKind::zip_archive},
      {std::string("PK\x07\x08", 4), InstallerKind::zip_archive},
      {std::string("PK00PK\x03\x04", 8), InstallerKind::zip_archive},
      {std::string("PK00PK\x03", 7), std::nullopt},
      {std::string("PK\x03", 3), std::nullopt},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {"MZ", InstallerKind::executable},
      {std::string("MZ\x90\x00", 4), InstallerKind::executable},
      {"M", std::nullopt},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), InstallerKind::windows_installer},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {std::string("\x1F\x8B\x08\x00", 4), std::nullopt},  // gzip
      {"", std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(installer_kind(bytes_of(bytes)), expected) << testing::PrintToString(bytes);
  }
}

TEST_F(InstallTest, ArgumentsFollowInstallModeAndInstallerKind) {
  UpdateRecord r = record();
  // installer_args come last for an executable, and before the AUTOLAUNCHAPP properties for
  // msiexec.
  r.installer_args = {"/LOG", "x"};

  // For an executable: the mode flags (/P /R for passive), then /UPDATE /ARGS, the program
  // arguments without the program path, and installer_args. parameters joins them with single
  // spaces, leaving "book 1" unquoted.
  auto exe = installer_launch(r, InstallerKind::executable, "/t/setup.exe");
  EXPECT_EQ(exe.program, "/t/setup.exe");
  EXPECT_EQ(exe.parameters, "/P /R /UPDATE /ARGS --open book 1 /LOG x");
  EXPECT_EQ(exe.arguments, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--open", "book 1", "/LOG", "x"}));

  // msiexec gets the package after /i, the mode's switch and /promptrestart. LAUNCHAPPARGS holds
  // the program arguments, quoted, with their inner quotes doubled.
  auto msi = installer_launch(r, InstallerKind::windows_installer, "/t/p.msi");
  EXPECT_EQ(msi.program, "msiexec.exe");
  EXPECT_EQ(msi.parameters,
            "/i /t/p.msi /passive /promptrestart /LOG x AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--open \"\"book 1\"\"\"");

  r.installer_args.clear();
  r.install_mode = InstallMode::quiet;
  // Quiet mode uses /S instead of /P, keeps /R, and gives msiexec /quiet.
  EXPECT_EQ(installer_launch(r, InstallerKind::executable, "s.exe").parameters, "/S /R /UPDATE /ARGS --open book 1");
  EXPECT_EQ(installer_launch(r, InstallerKind::windows_installer, "p.msi").arguments.at(2), "/quiet");
  r.install_mode = InstallMode::basic_ui;
  r.process_arguments = {"/opt/pelsor/pelsor"};
  // basic_ui adds no mode flags to an executable and gives msiexec /qb+. With only the program
  // path, nothing follows /ARGS.
  EXPECT_EQ(installer_launch(r, InstallerKind::executable, "s.exe").parameters, "/UPDATE /ARGS");
  EXPECT_EQ(installer_launch(r, InstallerKind::windows_installer, "p.msi").parameters,
            "/i p.msi /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  r.process_arguments.clear();  // not even the program's own path
  EXPECT_EQ(installer_launch(r, InstallerKind::executable, "s.exe").parameters, "/UPDATE /ARGS");

  ::setenv("SYSTEMROOT", "C:\\Windows", 1);
  EXPECT_EQ(installer_launch(r, InstallerKind::windows_installer, "p.msi").program,
            "C:\\Windows\\System32\\msiexec.exe");
  ::setenv("SYSTEMROOT", "C:\\Win\xFF", 1);  // not valid text
  EXPECT_EQ(installer_launch(r, InstallerKind::windows_installer, "p.msi").program, "msiexec.exe");
}

TEST_F(InstallTest, ExecutableIsWrittenAndStartedThenTheProcessEnds) {
  // Passing the length 19 keeps the embedded zero byte, where a C string would end.
  const Bytes package = bytes_of(std::string("MZ\x90\x00installer body\n", 19));
  // The pattern needs "[hook]" right before "[launch]" in the child's error output, so the hook
  // runs first.
  EXPECT_EXIT(install_and_end(package), testing::ExitedWithCode(0), "\\[hook\\]\\[launch\\]");

  const fs::path folder = only_update_folder(update_folders());
  // The executable is written into the update folder under the product name and version with an
  // .exe ending, and the report shows it was given execute permission.
  const fs::path installer = folder / "Pelsor-1.2.3-installer.exe";
  EXPECT_EQ(bytes_of(read_file(installer)), package);
  const auto report = launch_report();
  EXPECT_EQ(report["program"], installer.string());
  EXPECT_EQ(report["arguments"], nlohmann::json({"/P", "/R", "/UPDATE", "/ARGS", "--open", "book 1"}));
  EXPECT_EQ(report["parameters"], "/P /R /UPDATE /ARGS --open book 1");
  EXPECT_EQ(report["installer_content"].get<Bytes>(), package);
  EXPECT_EQ(report["installer_executable"], true);
}

TEST_F(InstallTest, WindowsInstallerPackageIsWrittenWithItsOwnEnding) {
  const Bytes package =
      bytes_of(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"
                           "package",
                           15));
  // The same first bytes end up in a file with a .msi ending, which msiexec is given as its second
  // argument.
  EXPECT_EXIT(install_and_end(package), testing::ExitedWithCode(0), "\\[hook\\]\\[launch\\]");

  const fs::path installer = only_update_folder(update_folders()) / "Pelsor-1.2.3-installer.msi";
  const auto report = launch_report();
  EXPECT_EQ(report["program"], "msiexec.exe");
  EXPECT_EQ(report["arguments"][1], installer.string());
  EXPECT_EQ(report["installer_content"].get<Bytes>(), package);
}

TEST_F(InstallTest, ArchiveHoldingWindowsInstallerPackageStartsMsiexec) {
  // The whole archive is extracted into the update folder. The .msi entry becomes the installer,
  // and readme.txt is extracted beside it.
  const Bytes package = make_zip(scratch(), {{"readme.txt", "read me"}, {"Pelsor_1.2.3_x64.msi", "msi body"}});
  EXPECT_EXIT(install_and_end(package), testing::ExitedWithCode(0), "\\[hook\\]\\[launch\\]");

  const fs::path folder = only_update_folder(update_folders());
  EXPECT_EQ(read_file(folder / "readme.txt"), "read me");
  const std::string msi = (folder / "Pelsor_1.2.3_x64.msi").string();
  const auto report = launch_report();
  EXPECT_EQ(report["program"], "msiexec.exe");
  EXPECT_EQ(report["arguments"], nlohmann::json({"/i", msi, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                                                 "LAUNCHAPPARGS=\"--open \"\"book 1\"\"\""}));
  EXPECT_EQ(report["parameters"],
            "/i " + msi + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--open \"\"book 1\"\"\"");
  EXPECT_EQ(report["installer_content"].get<Bytes>(), bytes_of("msi body"));
}

// A folder whose name ends in ".exe" is no installer; the file next to it is.
TEST_F(InstallTest, ArchiveHoldingExecutableStartsIt) {
  // The folder entry "tools.exe/" is extracted with its file but not chosen as installer.
  // setup.exe is chosen, and it is made executable.
  const Bytes package =
      make_zip(scratch(), {{"tools.exe/", ""}, {"tools.exe/helper.txt", "h"}, {"setup.exe", "MZ setup"}});
  EXPECT_EXIT(install_and_end(package), testing::ExitedWithCode(0), "\\[hook\\]\\[launch\\]");

  const fs::path folder = only_update_folder(update_folders());
  EXPECT_EQ(read_file(folder / "tools.exe" / "helper.txt"), "h");
  const auto report = launch_report();
  EXPECT_EQ(report["program"], (folder / "setup.exe").string());
  EXPECT_EQ(report["parameters"], "/P /R /UPDATE /ARGS --open book 1");
  EXPECT_EQ(report["installer_content"].get<Bytes>(), bytes_of("MZ setup"));
  EXPECT_EQ(report["installer_executable"], true);
}

TEST_F(InstallTest, FailuresComeBackWithoutHookOrLaunch) {
  const UpdateRecord r = record_that_must_fail();

  const Bytes valid = make_zip(scratch(), {{"setup.exe", "MZ setup"}});
  // Too short to be compressed, so the entry's bytes stand in the archive as they are.
  Bytes altered = valid;
  const std::string_view archive_text(reinterpret_cast<const char*>(altered.data()), altered.size());
  const auto body = archive_text.find("MZ setup");
  ASSERT_NE(body, std::string_view::npos);
  // XOR with 0x20 turns the 's' of "MZ setup" into 'S', so the stored CRC no longer matches and
  // libzip reports ZIP_ER_CRC.
  altered[body + 3] ^= 0x20;
  // Archive entries named setup.EXE, setup.exe.txt or bin/setup.exe do not count as the installer.
  // An archive signature followed by other bytes, or a cut archive, is no ZIP to libzip. Entries
  // reaching outside the extraction folder by ".." or by an absolute path are refused.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {bytes_of(std::string("\x1F\x8B\x08\x00gzip", 8)), "invalid updater binary format"},
      {make_zip(scratch(), {{"setup.EXE", "MZ"}, {"setup.exe.txt", "t"}, {"bin/setup.exe", "MZ"}}),
       "binary for the current target not found in the archive"},
      {bytes_of(std::string("PK\x03\x04 not really an archive", 26)), libzip_message(ZIP_ER_NOZIP)},
      {Bytes(valid.begin(), valid.begin() + 40), libzip_message(ZIP_ER_NOZIP)},
      {altered, libzip_message(ZIP_ER_CRC)},
      {make_zip(scratch(), {{"setup.exe", "MZ"}, {"../evil.exe", "MZ"}}),
       "the archive entry \"../evil.exe\" was not extracted: its path leads outside the extraction folder"},
      {make_zip(scratch(), {{"/abs/evil.exe", "MZ"}}),
       "the archive entry \"/abs/evil.exe\" was not extracted: its path leads outside the extraction folder"},
  };
  // Update folders stay behind across cases, so seen separates the one each case made from earlier
  // ones.
  std::set<fs::path> seen;
  for (const auto& [package, message] : cases) {
    const auto result = install(r, package);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, message);

    // The kind is told before a folder is made; a refused archive leaves its folder empty.
    std::vector<fs::path> made;
    for (const auto& folder : update_folders()) {
      if (seen.insert(folder).second) made.push_back(folder);
    }
    // A package of unknown kind is refused before any folder exists. Every other case made one
    // folder, and a refused entry path leaves it empty: setup.exe, listed before ../evil.exe, was
    // not written either.
    if (message == "invalid updater binary format") {
      EXPECT_TRUE(made.empty());
    } else {
      ASSERT_EQ(made.size(), 1u) << message;
      if (message.find("was not extracted") != std::string::npos) {
        EXPECT_TRUE(fs::is_empty(made[0])) << message;
      }
    }
  }
  // No case reached the launcher, and neither escaping entry was written outside.
  EXPECT_EQ(launcher_->calls, 0);
  EXPECT_FALSE(fs::exists(base_ / "evil.exe"));
  EXPECT_FALSE(fs::exists("/abs/evil.exe"));
}

TEST_F(InstallTest, TemporaryFolderThatIsNoFolderIsTheSystemsError) {
  // TMPDIR names a regular file, so making the update folder under it fails, and the error is the
  // system's text for ENOTDIR.
  std::ofstream(base_ / "file") << "x";
  ::setenv("TMPDIR", (base_ / "file").c_str(), 1);
  const auto result = install(record_that_must_fail(), bytes_of("MZ"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, shell::os_error_text(ENOTDIR));
}

}  // namespace
