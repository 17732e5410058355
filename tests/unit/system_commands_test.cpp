// The path, os and resources commands as a page of the main window sends them, with the
// program's own plug-ins and access tables, on the display-less backend.

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>

#include "shell/core/app/app.h"
#include "shell/platform/free_port.h"
#include "src/context/create_context.h"
#include "src/host/startup.h"
#include "tests/support/scoped_env.h"
#include "tests/support/page_caller.h"
#include "tests/support/test_backend.h"

namespace {

namespace fs = std::filesystem;
using shell::testing::Env;
using shell::testing::TempDir;
using shell::testing::TestBackend;
using Json = nlohmann::json;

// Points every folder the path service reads at a private temporary tree and leaves some variables
// unset so their fallbacks show. It then builds the application with the program's plug-ins on the
// test backend. page_ sends commands through that backend as a page in the named webview would.
class SystemCommands : public ::testing::Test {
 protected:
  // If the build fails, app_ stays null and each test's ASSERT_TRUE(app_) stops that test.
  SystemCommands() {
    env_.set("HOME", (home_.path / "home").string())
        .set("XDG_RUNTIME_DIR", home_.path.string())
        .set("XDG_CONFIG_HOME", (home_.path / "config").string())
        .set("XDG_DATA_HOME", (home_.path / "data").string())
        .set("XDG_CACHE_HOME", std::nullopt)
        .set("XDG_DOWNLOAD_DIR", (home_.path / "Downloads").string())
        .set("XDG_MUSIC_DIR", std::nullopt)
        .set("TMPDIR", std::nullopt);
    // The page caller is tied to the backend before the backend moves into the application;
    // backend_ keeps a plain pointer to it.
    auto backend = std::make_unique<TestBackend>();
    backend_ = backend.get();
    page_.call_through(*backend_);
    shell::Builder builder;
    // Falls back to port 1 when no free port is found, so the plug-ins are still registered.
    pelsor::register_plugins(builder, shell::platform::find_free_port().value_or(1));
    auto built = std::move(builder).build(pelsor::create_context(), std::move(backend));
    if (!built) {
      ADD_FAILURE() << built.error().message;
      return;
    }
    app_ = std::move(*built);
  }

  // The answer's JSON; an error comes back as "error: " and its text.
  Json send(const std::string& command, Json args = Json::object(), const std::string& webview = "main") {
    shell::testing::Answer answer = page_.call(command, std::move(args), webview);
    // An error answer carries its message text as the value. Prefixing it with "error: " lets
    // refusals be compared as plain strings next to ordinary answers.
    return answer.ok ? answer.value : Json("error: " + answer.value.get<std::string>());
  }

  const fs::path& root() const { return home_.path; }

  TempDir home_{"system-commands"};
  Env env_;
  TestBackend* backend_ = nullptr;
  shell::testing::PageCaller page_;
  std::unique_ptr<shell::App> app_;
};

TEST_F(SystemCommands, ResolveDirectoryNamesTheFoldersOfThePathService) {
  ASSERT_TRUE(app_);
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
      {{{"path", "a"}}, "error: invalid args `directory` for command `resolve_directory`: command resolve_directory "
                        "missing required key directory"},
      {{{"directory", "AppData"}, {"path", 1}},
       "error: invalid args `path` for command `resolve_directory`: type must be "
       "string, but is number"},
  };
  for (const auto& [args, answer] : cases) EXPECT_EQ(send("plugin:path|resolve_directory", args), answer) << args;
}

TEST_F(SystemCommands, PathTextCommandsAnswerAndRefuse) {
  ASSERT_TRUE(app_);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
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
      {"resolve", {{"paths", "a"}}, "error: invalid args `paths` for command `resolve`: "
                                    "type must be array, but is string"},
      {"join", {{"paths", {"a", 1}}}, "error: invalid args `paths` for command `join`: "
                                      "type must be string, but is number"},
      {"normalize", Json::object(), "error: invalid args `path` for command `normalize`: command normalize missing "
                                    "required key path"},
      {"basename", {{"path", "a"}, {"ext", false}}, "error: invalid args `ext` for command `basename`: "
                                                    "type must be string, but is boolean"},
      {"is_absolute", {{"path", nullptr}}, "error: invalid args `path` for command `is_absolute`: "
                                           "type must be string, but is null"},
  };
  for (const auto& [command, args, answer] : cases) {
    EXPECT_EQ(send("plugin:path|" + command, args), answer) << command << " " << args;
  }
}

TEST_F(SystemCommands, OsCommandsNameThisSystem) {
  ASSERT_TRUE(app_);
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(send("plugin:os|platform"), "linux");
  EXPECT_EQ(send("plugin:os|os_type"), "linux");
  EXPECT_EQ(send("plugin:os|arch", {{"ignored", true}}), names.machine);
  // The command exists but the access table does not grant it to this page, so it is refused.
  EXPECT_EQ(send("plugin:os|hostname"), "error: Command plugin:os|hostname not allowed by ACL");
}

TEST_F(SystemCommands, CloseGivesUpAResourceOfTheCallingWebviewOnly) {
  ASSERT_TRUE(app_);
  auto book = std::make_shared<std::string>("held");
  shell::ResourceId rid = app_->resources("main")->add(book);
  // Another webview holds an id that the main one does not.
  app_->resources("other")->add(std::make_shared<int>(6));
  shell::ResourceId other = app_->resources("other")->add(std::make_shared<int>(7));
  ASSERT_NE(other, rid);

  // The id is valid only in another webview's table, so main's close refuses it and the other
  // table keeps both entries.
  EXPECT_EQ(send("plugin:resources|close", {{"rid", other}}),
            "error: The resource id " + std::to_string(other) + " is invalid.");
  EXPECT_EQ(app_->resources("other")->size(), 2u) << "another webview's table is not touched";

  EXPECT_EQ(send("plugin:resources|close", {{"rid", rid}}), nullptr);
  EXPECT_EQ(app_->resources("main")->size(), 0u);
  // A use count of 1 shows the table released its shared pointer and only the test still holds the
  // string.
  EXPECT_EQ(book.use_count(), 1) << "the table let go of it";
  EXPECT_EQ(send("plugin:resources|close", {{"rid", rid}}),
            "error: The resource id " + std::to_string(rid) + " is invalid.");

  // Each of these is refused as an args error: -1, a fraction, a string, null, and 4294967296,
  // which is 2^32, one past the largest 32-bit unsigned value.
  for (const Json& bad : {Json(-1), Json(1.5), Json("0"), Json(nullptr), Json(4294967296)}) {
    Json answer = send("plugin:resources|close", {{"rid", bad}});
    EXPECT_TRUE(answer.is_string() && answer.get<std::string>().starts_with(
                                          "error: invalid args `rid` for command `close`: "))
        << bad << " → " << answer;
  }
}

}  // namespace
