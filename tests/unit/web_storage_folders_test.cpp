// The folders that the engine is given for what pages store, below the application's local data
// and cache folders.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "src/host/web_storage_folders.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using shell::testing::Env;
using shell::testing::TempDir;
using shell::testing::write_file;

TEST(WebStorageFolders, AreMadeBelowTheApplicationsLocalDataAndCacheFolders) {
  TempDir dir("web-storage-folders");
  Env env;
  env.set("XDG_DATA_HOME", (dir.path / "data").string()).set("XDG_CACHE_HOME", (dir.path / "cache").string());
  testing::internal::CaptureStderr();
  auto folders = pelsor::make_web_storage_folders(shell::PathResolver("io.example.app"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->local_data, dir.path / "data" / "io.example.app");
  EXPECT_EQ(folders->data, dir.path / "data" / "io.example.app" / "webview");
  EXPECT_EQ(folders->cache, dir.path / "cache" / "io.example.app" / "webview");
  EXPECT_TRUE(fs::is_directory(folders->data));
  EXPECT_TRUE(fs::is_directory(folders->cache));
  EXPECT_TRUE(pelsor::make_web_storage_folders(shell::PathResolver("io.example.app"))) << "made already";
}

// A folder that cannot be made: one line that names it and the system's error, and no folders.
TEST(WebStorageFolders, AFolderThatCannotBeMadeIsOneLineOnStandardError) {
  TempDir dir("web-storage-unusable");
  write_file(dir.path / "a-file", "not a folder");
  fs::create_directories(dir.path / "locked");
  fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string tail = "; what pages store will not be kept after the program ends\n";
  const std::string file = (dir.path / "a-file").string();
  struct Case {
    const char* what;
    std::optional<std::string> data_home;
    std::optional<std::string> cache_home;
    std::optional<std::string> home;
    std::string line;
  };
  const bool root = ::geteuid() == 0;  // root writes to a read-only folder all the same
  const Case cases[] = {
      {"data home is a file", file, (dir.path / "cache").string(), std::nullopt,
       "warning: cannot create the folder \"" + file + "/io.example.app/webview\": Not a directory (os error 20)" +
           tail},
      {"cache home is a file", (dir.path / "data").string(), file, std::nullopt,
       "warning: cannot create the folder \"" + file + "/io.example.app/webview\": Not a directory (os error 20)" +
           tail},
      {"data home may not be written", (dir.path / "locked").string(), (dir.path / "cache").string(), std::nullopt,
       root ? ""
            : "warning: cannot create the folder \"" + (dir.path / "locked").string() +
                  "/io.example.app/webview\": Permission denied (os error 13)" + tail},
      {"no folder is known", std::nullopt, std::nullopt, std::nullopt,
       "warning: the application's folders are not known: unknown path" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    env.set("XDG_DATA_HOME", c.data_home).set("XDG_CACHE_HOME", c.cache_home).set("HOME", c.home);
    testing::internal::CaptureStderr();
    auto folders = pelsor::make_web_storage_folders(shell::PathResolver("io.example.app"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(folders.has_value(), c.line.empty());
  }
}

}  // namespace
