/*
 * Runs the restart helper as a child process in several modes and checks, from the record file it
 * appends to, that each mode starts the program again exactly once with its original arguments.
 * restart_with spawns the helper and waits for the first run to exit. It then polls the file until
 * the restarted run's line appears and waits a moment longer, so that an extra start would show.
 * Each test compares the recorded sequence: first run, exit requested, exit, cleanup, second run.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// posix_spawn is given this environment, so a variable the test changes also reaches the helper
// and the run it restarts.
extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Runs the helper with `mode` and waits for its exit code; then waits for the run it restarted.
std::vector<std::string> restart_with(const std::string& mode, int& exit_code) {
  // The pid in the name keeps concurrent test processes apart, and the file is removed first so
  // lines left over from an earlier run are not counted.
  fs::path record = fs::path(::testing::TempDir()) / ("restart-" + mode + "-" + std::to_string(::getpid()));
  fs::remove(record);
  // A space inside an argument and an empty argument show whether the restart passes the arguments
  // on unchanged.
  std::vector<std::string> args = {PELSOR_RESTART_HELPER, record.string(), mode, "two words", "", "last"};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, PELSOR_RESTART_HELPER, nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal is reported as -1.
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> lines;
  while (std::chrono::steady_clock::now() < deadline) {
    lines = read_lines(record);
    // The restarted run is a separate process that is never waited for, so the file is polled
    // every 20 ms for up to 20 seconds until its "run 1" line is last.
    if (!lines.empty() && lines.back().starts_with("run 1")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A second program started by mistake would record its run a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  lines = read_lines(record);
  fs::remove(record);
  return lines;
}

TEST(Restart, AfterTheExitEventTheProgramStartsAgainWithTheSameArgumentsAndEndsWithZero) {
  int code = -1;
  auto lines = restart_with("request", code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].starts_with("run 0 ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("|request|two words||last")) << lines[0];
  EXPECT_EQ(lines[1], "exit requested 2147483647");
  EXPECT_EQ(lines[2], "exit");
  EXPECT_EQ(lines[3], "cleanup");
  // substr(6) drops "run 0 " (6 characters), so the path, mode and every argument after it must
  // match exactly.
  EXPECT_EQ(lines[4], "run 1 " + lines[0].substr(6));
}

TEST(Restart, ARequestAfterTheLoopEndedRestartsAtOnce) {
  int code = -1;
  auto lines = restart_with("after-loop", code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "exit requested 5");
  EXPECT_EQ(lines[2], "exit");
  EXPECT_EQ(lines[3], "cleanup");
  EXPECT_EQ(lines[4], "run 1 " + lines[0].substr(6));
}

TEST(Restart, TwoThreadsAskingAfterTheLoopEndedStartTheProgramOnce) {
  int code = -1;
  auto lines = restart_with("two-threads", code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "cleanup");
  EXPECT_EQ(lines[4], "run 1 " + lines[0].substr(6));
}

TEST(Restart, ThePagesInstallCommandWithNothingHeldRestartsAfterAFailedOneDidNot) {
  const char* data = ::getenv("XDG_DATA_HOME");
  fs::path folder = fs::path(::testing::TempDir()) / ("restart-data-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  int code = -1;
  auto lines = restart_with("install-command", code);
  if (data) {
    ::setenv("XDG_DATA_HOME", data, 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 6u);
  // The first install command fails because the held update's file does not exist, and it restarts
  // nothing.
  EXPECT_EQ(lines[1], R"x(answer error "No such file or directory (os error 2)")x");
  EXPECT_EQ(lines[2], "exit requested 2147483647");
  EXPECT_EQ(lines[3], "exit");
  EXPECT_EQ(lines[4], "cleanup");
  EXPECT_EQ(lines[5], "run 1 " + lines[0].substr(6));
}

TEST(Restart, ThePagesRestartCommandRestartsAfterTheExitEvent) {
  int code = -1;
  auto lines = restart_with("process-command", code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 6u);
  // The exit command is refused by the access table, so only the restart command ends the run.
  EXPECT_EQ(lines[1], R"(answer "Command plugin:process|exit not allowed by ACL")");
  EXPECT_EQ(lines[2], "exit requested 2147483647");
  EXPECT_EQ(lines[3], "exit");
  EXPECT_EQ(lines[4], "cleanup");
  EXPECT_EQ(lines[5], "run 1 " + lines[0].substr(6));
}

}  // namespace
