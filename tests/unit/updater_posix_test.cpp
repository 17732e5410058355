// The updater's system pieces on their own: the installation's folder and files, and the launcher
// that starts an installer as a process of its own.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/plugins/updater/launcher.h"
#include "shell/plugins/updater/posix_install_files.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace fs = std::filesystem;
using shell::testing::Env;
using shell::testing::read_file;
using shell::testing::TempDir;
using shell::testing::write_file;
using shell::updater::create_owner_file;
using shell::updater::make_private_temp_folder;
using shell::updater::OwnerFile;

namespace {

// Sets the process's file-creation mask for the scope, so that the modes seen are the ones asked for.
class Umask {
 public:
  // ::umask returns the mask it replaces, so the constructor keeps that value and the destructor
  // puts it back; the mask belongs to the whole process, not only the calling thread.
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;
  ~Umask() { ::umask(saved_); }

 private:
  // The mask that was in force before this guard, restored on destruction.
  mode_t saved_;
};

// Uses lstat so a symbolic link reports its own mode, not its target's, and keeps the low twelve
// bits (permissions plus setuid, setgid and sticky) with the file type masked off; if lstat fails
// a failure is recorded and the zeroed status yields 0.
mode_t permissions_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// TMPDIR is pointed into the test's own folder so the parent of each new folder can be checked.
// Under umask 022 a folder asked for as 0777 would show as 0755, so seeing 0700 means owner-only
// access was requested; two calls with the same prefix must still give distinct names.
TEST(UpdaterInstallFiles, FoldersAreNewAndTheOwnersAlone) {
  TempDir temp("updater_install_files");
  Env env;
  env.set("TMPDIR", temp.path.string());
  Umask mask(022);

  auto first = make_private_temp_folder("App-1.0-updater-");
  auto second = make_private_temp_folder("App-1.0-updater-");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_NE(*first, *second);
  for (const fs::path& folder : {*first, *second}) {
    // The returned path is absolute and sits directly under TMPDIR.
    EXPECT_EQ(folder.parent_path(), fs::absolute(temp.path));
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("App-1\\.0-updater-[A-Za-z0-9]{6}"))) << folder;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(permissions_of(folder), 0700u) << folder;
  }
}

TEST(UpdaterInstallFiles, FilesAreTheOwnersAloneEmptiedAndNeverReachedThroughALink) {
  TempDir temp("updater_install_files");
  Umask mask(022);

  struct Case {
    OwnerFile kind;
    mode_t mode;
  };
  for (const auto& [kind, mode] : std::vector<Case>{{OwnerFile::data, 0600}, {OwnerFile::program, 0700}}) {
    // The names carry the mode in decimal, so 0600 gives file-384 and 0700 gives file-448.
    const fs::path path = temp.path / ("file-" + std::to_string(mode));
    write_file(path, "what an earlier attempt left");
    ::chmod(path.c_str(), mode);
    // The leftover file already exists with the requested mode; reading it back empty after close
    // shows that creating it truncates it rather than failing or appending.
    auto file = create_owner_file(path, kind);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(file->close().has_value());
    EXPECT_EQ(read_file(path), "");

    const fs::path fresh = temp.path / ("fresh-" + std::to_string(mode));
    auto created = create_owner_file(fresh, kind);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    ASSERT_TRUE(created->close().has_value());
    // Umask 022 clears none of the bits in 0600 or 0700, so the mode seen is exactly the one
    // create_owner_file asked for.
    EXPECT_EQ(permissions_of(fresh), mode) << fresh;

    // A link in the file's place is refused, and what it points to stays as it was.
    const fs::path target = temp.path / ("target-" + std::to_string(mode));
    const fs::path link = temp.path / ("link-" + std::to_string(mode));
    write_file(target, "kept");
    fs::create_symlink(target, link);
    auto refused = create_owner_file(link, kind);
    ASSERT_FALSE(refused.has_value());
    // The refusal carries ELOOP, and the content check below shows nothing was written through the
    // link.
    EXPECT_EQ(refused.error().code, ELOOP);
    EXPECT_EQ(read_file(target), "kept");
  }
}

// The script writes to a .part file and renames it only at the end, so the polling loop below
// never reads a half-written report; field 6 of /proc/$$/stat is the session id.
TEST(UpdaterSystemLauncher, StartsTheProgramWithItsArgumentsIntactInASessionOfItsOwn) {
  TempDir temp("updater_system_launcher");
  const fs::path report = temp.path / "report";
  // The shell writes its arguments one a line, then its process id and its session id.
  const std::string script =
      "printf '%s\\n' \"$1\" \"$2\" > \"$3.part\"; echo $$ >> \"$3.part\"; "
      "cut -d' ' -f6 /proc/$$/stat >> \"$3.part\"; mv \"$3.part\" \"$3\"";
  // With sh -c, the argument after the script becomes $0, so $1 is the text with spaces and
  // quotes, $2 the empty string and $3 the report path; both must arrive unsplit and unaltered.
  shell::updater::system_launcher()->open("sh", {"-c", script, "sh", "one \"two\" three", "", report.string()},
                                          "unused");

  // Polls every 10 ms for at most 1000 rounds, about 10 seconds, since the report can appear after
  // open has returned.
  for (int i = 0; i < 1000 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(report)) << "the program did not run";
  std::istringstream lines(read_file(report));
  std::string first, second;
  pid_t pid = 0;
  pid_t session = 0;
  std::getline(lines, first);
  std::getline(lines, second);
  lines >> pid >> session;
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(first, "one \"two\" three");
  EXPECT_EQ(second, "");
  // A session id equal to the program's own pid means it leads a new session, and that session
  // differs from the test's.
  EXPECT_EQ(session, pid);
  EXPECT_NE(session, ::getsid(0));
}

}  // namespace
