// The process plug-in's restart asked for by a real page in WebKitGTK, with the program's own
// access tables. The restart runs in process_plugin_probe, whose process it replaces.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/gui/gui_support.h"
#include "tests/gui/page_server.h"
#include "tests/support/scoped_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace shell::testing;

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(ProcessGui, ThePagesRestartCommandStartsTheProgramAgain) {
  TempDir folder("restart-gui");
  const fs::path record = folder.path / "record";
  PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>restart</title><p>restart</p>"}});
  const std::string url = server.url("localhost", "/");

  std::vector<std::string> args = {PELSOR_PROCESS_PLUGIN_PROBE, record.string(), url};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, PELSOR_PROCESS_PLUGIN_PROBE, nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The restarted run is a new process that this one does not wait for.
  std::vector<std::string> lines;
  EXPECT_TRUE(pump_until(
      [&] {
        lines = read_lines(record);
        return !lines.empty() && lines.back().starts_with("run 1");
      },
      20s));
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "run 0 " + record.string() + "|" + url);
  EXPECT_EQ(lines[1], R"(exit refused: "Command plugin:process|exit not allowed by ACL")");
  EXPECT_EQ(lines[2], "exit requested 2147483647");
  EXPECT_EQ(lines[3], "exit");
  EXPECT_EQ(lines[4], "run 1 " + record.string() + "|" + url);
}

}  // namespace
