// The loopback port kept in the application's local data folder from one start to the next, so that
// the main page keeps its origin and what it stored, and offered to the free-port finder.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "shell/platform/free_port.h"
#include "src/host/port_memory.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using pelsor::remember_port;
using pelsor::remembered_port;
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

}  // namespace
