// What keeps the main page's storage from one start to the next: the loopback port kept in the
// application's local data folder and offered to the free-port finder, and the folders that the
// engine is given for what pages store.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "shell/platform/free_port.h"
#include "src/host/port_memory.h"
#include "src/host/web_storage_folders.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using pelsor::remember_port;
using pelsor::remembered_port;
using shell::testing::Env;
using shell::testing::read_file;
using shell::testing::TempDir;
using shell::testing::write_file;

TEST(PortMemory, KeepsThePortInItsFileAndReadsItBack) {
  TempDir dir("port-memory");
  EXPECT_EQ(remembered_port(dir.path), std::nullopt) << "no file yet";

  testing::internal::CaptureStderr();
  remember_port(dir.path, 17321);
  EXPECT_EQ(read_file(dir.path / "loopback-port"), "17321\n");
  EXPECT_EQ(remembered_port(dir.path), 17321);
  remember_port(dir.path, 65535);
  EXPECT_EQ(remembered_port(dir.path), 65535);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1)
      << "a temporary file was left";
}

TEST(PortMemory, AFileThatHoldsNoPortNumberOffersNone) {
  TempDir dir("port-memory-garbled");
  for (const char* text : {"", "\n", "port", "17321x", "17321 ", " 17321", "17321\n\n", "+17321", "-1", "0", "65536",
                           "99999999999999999999", "17321\r\n", "1.5"}) {
    write_file(dir.path / "loopback-port", text);
    EXPECT_EQ(remembered_port(dir.path), std::nullopt) << '"' << text << '"';
  }
  write_file(dir.path / "loopback-port", "2000");
  EXPECT_EQ(remembered_port(dir.path), 2000) << "the line feed is not required";

  fs::remove(dir.path / "loopback-port");
  fs::create_directory(dir.path / "loopback-port");
  EXPECT_EQ(remembered_port(dir.path), std::nullopt) << "a folder in the file's place";
}

TEST(PortMemory, AFailedWriteIsOneLineOnStandardError) {
  TempDir dir("port-memory-unwritable");
  testing::internal::CaptureStderr();
  remember_port(dir.path / "gone", 17321);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: cannot keep the loopback port in \"" + (dir.path / "gone" / "loopback-port").string() +
                "\": No such file or directory (os error 2); the next start may not find what the page stored\n");
}

// A port in the finder's random range that is free right now, other than `other`; 0 when none is.
std::uint16_t free_candidate(std::uint16_t other = 0) {
  for (std::uint16_t port = 16001; port < 25000; port += 101) {
    if (port != other && shell::platform::find_free_port(port, [] { return 0u; }) == port) return port;
  }
  return 0;
}

// The kept port is the finder's first choice while it is free; taken, the finder's own rule picks.
TEST(PortMemory, AKeptPortThatIsTakenGivesWayToTheFindersRule) {
  TempDir dir("port-memory-taken");
  const std::uint16_t kept = free_candidate();
  const std::uint16_t drawn = free_candidate(kept);
  ASSERT_NE(kept, 0);
  ASSERT_NE(drawn, 0);
  remember_port(dir.path, kept);

  int draws = 0;
  const shell::platform::PortOffsetSource draw = [&] {
    ++draws;
    return static_cast<std::uint32_t>(drawn - shell::platform::k_first_candidate_port);
  };
  EXPECT_EQ(shell::platform::find_free_port(remembered_port(dir.path), draw), kept);
  EXPECT_EQ(draws, 0);

  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(kept);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  EXPECT_EQ(shell::platform::find_free_port(remembered_port(dir.path), draw), drawn);
  EXPECT_EQ(draws, 1);
  ::close(holder);
}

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
       root ? "" : "warning: cannot create the folder \"" + (dir.path / "locked").string() +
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
