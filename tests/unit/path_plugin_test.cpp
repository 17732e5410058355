// The path commands as a page of the main window sends them, with the program's own plug-ins and
// access tables, on the display-less backend.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "tests/unit/program_plugins_fixture.h"

namespace {

namespace fs = std::filesystem;

class PathCommands : public pelsor::testing::ProgramPluginsFixture {};

// Each case pairs the arguments sent to resolve_directory with the exact answer, a path string or
// an error text. The directory name must match exactly, so "appData" is refused. A null, empty or
// missing path adds nothing to the folder. "./a//b/" collapses to a/b under the base folder. The
// refusals cover an absolute path, a path with "..", an unknown name, a missing key and non-string
// types.
TEST_F(PathCommands, ResolveDirectoryNamesTheFoldersOfThePathService) {
  ASSERT_TRUE(app_);
  // With this fixture the application's data folder sits under root()/data, so the AppData,
  // AppLocalData and AppLog answers share this prefix; AppCache lands under root()/home/.cache
  // instead.
  const std::string data = (root() / "data").string();
  const std::vector<std::pair<Json, Json>> cases = {
      {{{"directory", "AppData"}}, data + "/io.vantreck.pelsor"},
      {{{"directory", "AppLocalData"}, {"path", "db/books.sqlite"}}, data + "/io.vantreck.pelsor/db/books.sqlite"},
      {{{"directory", "AppConfig"}, {"path", "./a//b/"}}, (root() / "config/io.vantreck.pelsor/a/b").string()},
      {{{"directory", "AppCache"}, {"path", nullptr}}, (root() / "home/.cache/io.vantreck.pelsor").string()},
      {{{"directory", "AppLog"}}, data + "/io.vantreck.pelsor/logs"},
      {{{"directory", "Home"}, {"path", ""}}, (root() / "home").string()},
      {{{"directory", "Download"}, {"path", "x.epub"}}, (root() / "Downloads/x.epub").string()},
      {{{"directory", "Temp"}}, "/tmp"},
      {{{"directory", "Runtime"}}, root().string()},
      {{{"directory", "Resource"}}, fs::canonical("/proc/self/exe").parent_path().string()},
      {{{"directory", "Audio"}}, "error: unknown path"},
      // Refused arguments.
      {{{"directory", "AppData"}, {"path", "/etc/passwd"}},
       "error: invalid args `path` for command `resolve_directory`: the path must be relative"},
      {{{"directory", "AppData"}, {"path", "a/../../b"}},
       "error: invalid args `path` for command `resolve_directory`: the path must not contain \"..\""},
      {{{"directory", "AppData"}, {"path", ".."}},
       "error: invalid args `path` for command `resolve_directory`: the path must not contain \"..\""},
      {{{"directory", "appData"}},
       "error: invalid args `directory` for command `resolve_directory`: unknown base directory \"appData\""},
      {{{"directory", 14}},
       "error: invalid args `directory` for command `resolve_directory`: type must "
       "be string, but is number"},
      {{{"path", "a"}},
       "error: invalid args `directory` for command `resolve_directory`: command resolve_directory "
       "missing required key directory"},
      {{{"directory", "AppData"}, {"path", 1}},
       "error: invalid args `path` for command `resolve_directory`: type must be "
       "string, but is number"},
  };
  // Streaming args into the failure message names the failing case, since every case runs through
  // this one loop.
  for (const auto& [args, answer] : cases) EXPECT_EQ(send("plugin:path|resolve_directory", args), answer) << args;
}

// resolve works from the test process's working directory, which is why cwd is read first: "../b"
// resolved from "a" gives cwd/b, and an empty paths array answers cwd itself.
TEST_F(PathCommands, PathTextCommandsAnswerAndRefuse) {
  ASSERT_TRUE(app_);
  // getcwd fills this buffer and returns null when the working directory does not fit, which stops
  // the test here.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The answers are Json because is_absolute answers a boolean and the other commands answer
  // strings. join of "a", "" and "b/../c" gives "a/c": the empty part is dropped and ".." takes
  // back "b". Unknown keys such as "unknown" are ignored, while a key of the wrong type is
  // refused.
  const std::vector<std::tuple<std::string, Json, Json>> cases = {
      {"resolve", {{"paths", {"a", "../b"}}}, std::string(cwd) + "/b"},
      {"resolve", {{"paths", {"/x", "y/"}}}, "/x/y"},
      {"resolve", {{"paths", Json::array()}}, cwd},
      {"join", {{"paths", {"a", "", "b/../c"}}}, "a/c"},
      {"normalize", {{"path", "/a//b/./c/.."}}, "/a/b"},
      {"dirname", {{"path", "/a/b.epub"}}, "/a"},
      {"dirname", {{"path", "/"}}, "error: path does not have a parent"},
      {"extname", {{"path", "/a/b.epub"}}, "epub"},
      {"extname", {{"path", "a"}}, "error: path does not have an extension"},
      {"basename", {{"path", "/a/b.epub"}}, "b.epub"},
      {"basename", {{"path", "/a/b.epub"}, {"ext", ".epub"}}, "b"},
      {"basename", {{"path", "/"}}, "error: path does not have a name"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a"}, {"unknown", 1}}, false},
      // Refused arguments.
      {"resolve",
       {{"paths", "a"}},
       "error: invalid args `paths` for command `resolve`: "
       "type must be array, but is string"},
      {"join",
       {{"paths", {"a", 1}}},
       "error: invalid args `paths` for command `join`: "
       "type must be string, but is number"},
      {"normalize", Json::object(),
       "error: invalid args `path` for command `normalize`: command normalize missing "
       "required key path"},
      {"basename",
       {{"path", "a"}, {"ext", false}},
       "error: invalid args `ext` for command `basename`: "
       "type must be string, but is boolean"},
      {"is_absolute",
       {{"path", nullptr}},
       "error: invalid args `path` for command `is_absolute`: "
       "type must be string, but is null"},
  };
  // Each command name is prefixed with "plugin:path|", and the command name and its args both go
  // into the failure message.
  for (const auto& [command, args, answer] : cases) {
    EXPECT_EQ(send("plugin:path|" + command, args), answer) << command << " " << args;
  }
}

}  // namespace
