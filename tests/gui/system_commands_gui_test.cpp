// The path, os, resources and process commands sent by a real page in WebKitGTK, with the
// program's own access tables. The restart runs in system_commands_probe, whose process it replaces.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "shell/plugins/os/os_plugin.h"
#include "shell/plugins/path/path_plugin.h"
#include "shell/plugins/resources/resources_plugin.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/main_page.h"
#include "tests/gui/page_server.h"
#include "tests/support/scoped_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;

// Each call's answer as {ok, value} or {ok, error}, in the order given.
std::string invoke_all(const std::vector<std::pair<std::string, std::string>>& calls) {
  std::string script = "const out = [];\n";
  for (const auto& [command, args] : calls) {
    script += "try { out.push({ok: true, value: await window.__PELSOR_IPC__.invoke('" + command + "', " + args +
              ")}); } catch (e) { out.push({ok: false, error: e}); }\n";
  }
  return script + "return out;";
}

TEST(SystemCommandsGui, APageOfTheMainWindowCallsThePathOsAndResourcesCommands) {
  TempDir home("system-commands-gui");
  Env env;
  env.set("XDG_DATA_HOME", (home.path / "data").string());
  PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>commands</title><p>commands</p>"}});
  const std::string url = server.url("localhost", "/");

  Builder builder;
  builder.plugin(path::init()).plugin(os::init()).plugin(resources::init());
  run_main_page(std::move(builder), url, [&](App& app, GtkWebviewWindow& main) {
    WebKitWebView* view = main.web_view();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string data = (home.path / "data" / "io.vantreck.pelsor").string();
    auto path_answers = call_js(view, invoke_all({
                                          {"plugin:path|resolve_directory", "{directory: 'AppData'}"},
                                          {"plugin:path|resolve_directory", "{directory: 'AppData', path: 'db/x'}"},
                                          {"plugin:path|resolve_directory", "{directory: 'AppData', path: '../x'}"},
                                          {"plugin:path|resolve_directory", "{directory: 'Nowhere'}"},
                                          {"plugin:path|resolve", "{paths: ['a', '../b']}"},
                                          {"plugin:path|normalize", "{path: '/a//b/../c/'}"},
                                          {"plugin:path|join", "{paths: ['a', 'b', '..', 'c']}"},
                                          {"plugin:path|dirname", "{path: '/a/b.epub'}"},
                                          {"plugin:path|dirname", "{path: '/'}"},
                                          {"plugin:path|extname", "{path: '/a/b.epub'}"},
                                          {"plugin:path|extname", "{path: 'a'}"},
                                          {"plugin:path|basename", "{path: '/a/b.epub', ext: '.epub'}"},
                                          {"plugin:path|basename", "{path: '/'}"},
                                          {"plugin:path|is_absolute", "{path: '/a'}"},
                                          {"plugin:path|is_absolute", "{path: 7}"},
                                      }));
    ASSERT_TRUE(path_answers) << path_answers.error().message;
    EXPECT_EQ(*path_answers,
              Json::array({
                  ok(data),
                  ok(data + "/db/x"),
                  error("invalid args `path` for command `resolve_directory`: the path must not contain \"..\""),
                  error("invalid args `directory` for command `resolve_directory`: unknown base directory "
                        "\"Nowhere\""),
                  ok(std::string(cwd) + "/b"),
                  ok("/a/c/"),
                  ok("a/c"),
                  ok("/a"),
                  error("path does not have a parent"),
                  ok("epub"),
                  error("path does not have an extension"),
                  ok("b"),
                  error("path does not have a name"),
                  ok(true),
                  error("invalid args `path` for command `is_absolute`: type must be string, but is number"),
              }));

    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    auto os_answers = call_js(view, invoke_all({{"plugin:os|platform", "{}"},
                                                {"plugin:os|os_type", "{}"},
                                                {"plugin:os|arch", "{}"},
                                                {"plugin:os|hostname", "{}"}}));
    ASSERT_TRUE(os_answers) << os_answers.error().message;
    EXPECT_EQ(*os_answers, Json::array({ok("linux"), ok("linux"), ok(names.machine),
                                        error("Command plugin:os|hostname not allowed by ACL")}));

    auto held = std::make_shared<std::string>("held");
    const ResourceId rid = app.resources("main")->add(held);
    const std::string close = "{rid: " + std::to_string(rid) + "}";
    auto close_answers = call_js(view, invoke_all({{"plugin:resources|close", "{rid: '0'}"},
                                                   {"plugin:resources|close", close},
                                                   {"plugin:resources|close", close}}));
    ASSERT_TRUE(close_answers) << close_answers.error().message;
    ASSERT_EQ(close_answers->size(), 3u);
    EXPECT_EQ((*close_answers)[0]["ok"], false);
    EXPECT_TRUE((*close_answers)[0]["error"].get<std::string>().starts_with("invalid args `rid` for command `close`"))
        << (*close_answers)[0];
    EXPECT_EQ((*close_answers)[1], ok(nullptr));
    EXPECT_EQ((*close_answers)[2], error("The resource id " + std::to_string(rid) + " is invalid."));
    EXPECT_EQ(held.use_count(), 1);
  });
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(SystemCommandsGui, ThePagesRestartCommandStartsTheProgramAgain) {
  TempDir folder("restart-gui");
  const fs::path record = folder.path / "record";
  PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>restart</title><p>restart</p>"}});
  const std::string url = server.url("localhost", "/");

  std::vector<std::string> args = {PELSOR_SYSTEM_COMMANDS_PROBE, record.string(), url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, PELSOR_SYSTEM_COMMANDS_PROBE, nullptr, nullptr, argv.data(), environ), 0);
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
