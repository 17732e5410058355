// The path, os and resources commands sent by a real page in WebKitGTK, with the program's own
// access tables.

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <map>

#include "shell/plugins/os/os_plugin.h"
#include "shell/plugins/path/path_plugin.h"
#include "shell/plugins/resources/resources_plugin.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/main_page.h"
#include "tests/gui/page_server.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;

// One command a page sends: its answer's name, the command, its arguments (page script) and the
// answer expected, ok(value) or error(text) (null: the caller checks it).
struct PageCall {
  // The key under which the answer is stored in the page's `out` object and checked.
  std::string name;
  // The full command name, plug-in prefix included.
  std::string command;
  // JavaScript source spliced into the script as is, so it must be a valid expression.
  std::string args;
  // Null leaves the answer unchecked here, for the caller to inspect in the returned JSON.
  Json answer;
};

// Sends the calls from the page one after another and checks each answer under its name; gives
// the answers.
Json expect_answers(WebKitWebView* view, const std::vector<PageCall>& calls) {
  // One script sends every call in order, awaiting each before the next, so calls that change
  // state, such as closing a resource, see the earlier ones done.
  std::string script = k_page_call + "const out = {};\n";
  Json expected = Json::object();
  for (const auto& c : calls) {
    // The name is written through Json::dump so it becomes a quoted string literal; the command is
    // single-quoted and the arguments go in raw.
    script += "out[" + Json(c.name).dump() + "] = await call('" + c.command + "', " + c.args + ");\n";
    if (!c.answer.is_null()) expected[c.name] = c.answer;
  }
  // A single round trip: the whole `out` object comes back once the last call has answered.
  auto answers = call_js(view, script + "return out;");
  EXPECT_TRUE(answers) << answers.error().message;
  // Gives null JSON when the script failed, so later lookups in the caller find nothing.
  if (!answers) return Json();
  // Each call must have left an answer, even those whose value is not checked here.
  for (const auto& c : calls) EXPECT_TRUE(answers->contains(c.name)) << c.name;
  for (const auto& [name, answer] : expected.items()) EXPECT_EQ((*answers)[name], answer) << name;
  return *answers;
}

// Each command's answer is checked from inside the main window's page, including the ones the
// access tables or argument checks refuse.
TEST(SystemCommandsGui, APageOfTheMainWindowCallsThePathOsAndResourcesCommands) {
  TempDir home("system-commands-gui");
  Env env;
  // Redirects the data folder into the temporary home, so the AppData answers below are
  // predictable.
  env.set("XDG_DATA_HOME", (home.path / "data").string());
  PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>commands</title><p>commands</p>"}});
  const std::string url = server.url("localhost", "/");

  Builder builder;
  builder.plugin(path::init()).plugin(os::init()).plugin(resources::init());
  run_main_page(std::move(builder), url, [&](App& app, GtkWebviewWindow& main) {
    WebKitWebView* view = main.web_view();
    // The `resolve` expectation depends on the current directory: 'a' then '../b' resolves to
    // <cwd>/b.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The folder that AppData is expected to resolve to under the redirected data home.
    const std::string data = (home.path / "data" / "io.vantreck.pelsor").string();
    const std::string unknown_base =
        "invalid args `directory` for command `resolve_directory`: unknown base directory \"Nowhere\"";
    // Worked answers: normalize turns '/a//b/../c/' into '/a/c/' keeping the trailing slash, join
    // of 'a', 'b', '..', 'c' gives 'a/c', extname gives 'epub' without the dot, and basename drops
    // the given '.epub'.
    expect_answers(
        view, {
                  {"appData", "plugin:path|resolve_directory", "{directory: 'AppData'}", ok(data)},
                  {"belowAppData", "plugin:path|resolve_directory", "{directory: 'AppData', path: 'db/x'}",
                   ok(data + "/db/x")},
                  {"dotDotBelowAppData", "plugin:path|resolve_directory", "{directory: 'AppData', path: '../x'}",
                   error("invalid args `path` for command `resolve_directory`: the path must not contain \"..\"")},
                  {"unknownBase", "plugin:path|resolve_directory", "{directory: 'Nowhere'}", error(unknown_base)},
                  {"resolve", "plugin:path|resolve", "{paths: ['a', '../b']}", ok(std::string(cwd) + "/b")},
                  {"normalize", "plugin:path|normalize", "{path: '/a//b/../c/'}", ok("/a/c/")},
                  {"join", "plugin:path|join", "{paths: ['a', 'b', '..', 'c']}", ok("a/c")},
                  {"dirname", "plugin:path|dirname", "{path: '/a/b.epub'}", ok("/a")},
                  {"dirnameOfRoot", "plugin:path|dirname", "{path: '/'}", error("path does not have a parent")},
                  {"extname", "plugin:path|extname", "{path: '/a/b.epub'}", ok("epub")},
                  {"extnameOfNone", "plugin:path|extname", "{path: 'a'}", error("path does not have an extension")},
                  {"basename", "plugin:path|basename", "{path: '/a/b.epub', ext: '.epub'}", ok("b")},
                  {"basenameOfRoot", "plugin:path|basename", "{path: '/'}", error("path does not have a name")},
                  {"isAbsolute", "plugin:path|is_absolute", "{path: '/a'}", ok(true)},
                  {"isAbsoluteOfNumber", "plugin:path|is_absolute", "{path: 7}",
                   error("invalid args `path` for command `is_absolute`: type must be string, but is number")},
              });

    // The machine name from uname is what `arch` is expected to report.
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    // hostname is refused by the access tables while the other three os commands are allowed.
    expect_answers(view,
                   {
                       {"platform", "plugin:os|platform", "{}", ok("linux")},
                       {"osType", "plugin:os|os_type", "{}", ok("linux")},
                       {"arch", "plugin:os|arch", "{}", ok(names.machine)},
                       {"hostname", "plugin:os|hostname", "{}", error("Command plugin:os|hostname not allowed by ACL")},
                   });

    // Held through a shared_ptr so the use count shows whether the resource table still keeps a
    // reference.
    auto held = std::make_shared<std::string>("held");
    // Adding to the main window's resource table gives the id the page then closes.
    const ResourceId rid = app.resources("main")->add(held);
    const std::string close = "{rid: " + std::to_string(rid) + "}";
    // A text id is refused by type; its message is checked only by prefix below, hence the null
    // expectation.
    Json closed = expect_answers(view, {
                                           {"ridAsText", "plugin:resources|close", "{rid: '0'}", nullptr},
                                           {"close", "plugin:resources|close", close, ok(nullptr)},
                                           {"closeAgain", "plugin:resources|close", close,
                                            error("The resource id " + std::to_string(rid) + " is invalid.")},
                                       });
    EXPECT_EQ(closed["ridAsText"]["ok"], false);
    EXPECT_TRUE(closed["ridAsText"]["error"].get<std::string>().starts_with("invalid args `rid` for command `close`"))
        << closed["ridAsText"];
    // After the close only `held` remains, so the table has released its reference.
    EXPECT_EQ(held.use_count(), 1);
  });
}
}  // namespace
