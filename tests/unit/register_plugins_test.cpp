// The plug-ins that start-up registers, built into an application with the program's own context.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "shell/core/app/app.h"
#include "shell/platform/free_port.h"
#include "shell/plugins/opener/links_script.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/os/os_plugin.h"
#include "shell/plugins/sql/sql_plugin.h"
#include "shell/plugins/system-shell/system_shell_plugin.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "src/context/create_context.h"
#include "src/host/startup.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"

namespace {

using shell::testing::Env;
using shell::testing::read_file;
using shell::testing::TempDir;
using shell::testing::TestBackend;

struct Built {
  shell::Result<std::unique_ptr<shell::App>> app;
  TestBackend* backend;
};

// Takes the raw pointer before the unique_ptr is moved into the build, because after the move the
// unique_ptr is empty and this pointer is the test's only way back to the backend's windows. The
// builder is consumed as an rvalue.
Built build(shell::Builder builder, shell::Context context) {
  auto backend = std::make_unique<TestBackend>();
  TestBackend* raw = backend.get();
  return {std::move(builder).build(std::move(context), std::move(backend)), raw};
}

// The program's own registration list. Its single-instance lock and its saved window state go to
// folders of the test's own, so that the test neither meets a running program nor leaves files in
// the user's session.
class StartupPlugins : public ::testing::Test {
 protected:
  // Points the runtime, config and data folders into the temporary home, so the single-instance
  // lock and the saved window state are written there and not in the user's session.
  StartupPlugins() {
    env_.set("XDG_RUNTIME_DIR", home_.path.string())
        .set("XDG_CONFIG_HOME", (home_.path / "config").string())
        .set("XDG_DATA_HOME", (home_.path / "data").string());
  }

  // If no free port is found, 1 is passed instead, so registration still runs and the tests still
  // see the full plug-in list.
  static shell::Builder program_builder() {
    shell::Builder builder;
    pelsor::register_plugins(builder, shell::platform::find_free_port().value_or(1));
    return builder;
  }

 private:
  // Declared before env_, so the folder exists before the variables that name it are set, and it
  // is destroyed only after env_.
  TempDir home_{"startup-plugins"};
  Env env_;
};

TEST_F(StartupPlugins, BuildWithTheProgramsContextAndKeepTheirConfiguration) {
  auto built = build(program_builder(), pelsor::create_context());
  ASSERT_TRUE(built.app) << built.app.error().message;
  shell::App& app = **built.app;

  // Each listed name must resolve to a plug-in; a plug-in registered under another name is not
  // checked by this loop.
  for (const char* name : {"shell", "updater", "process", "fs", "os", "opener", "sql"}) {
    EXPECT_NE(app.plugin(name), nullptr) << name;
  }

  // The updater's parsed configuration must agree with the raw JSON entry the context holds:
  // exactly one endpoint, whose text equals the first string of the JSON array.
  const auto& updater = shell::updater::from(app).config();
  ASSERT_EQ(updater.endpoints.size(), 1u);
  EXPECT_EQ(updater.endpoints[0].text, app.config().plugins.at("updater").at("endpoints").at(0).get<std::string>());
  // Only the length of the public key, 152 characters, is checked, not its content.
  EXPECT_EQ(updater.pubkey.size(), 152u);

  // dynamic_cast gives null if the plug-in registered as "shell" has another type, and the ASSERT
  // stops the test before that pointer is dereferenced.
  const auto* system_shell = dynamic_cast<const shell::system_shell::SystemShellPlugin*>(app.plugin("shell"));
  ASSERT_NE(system_shell, nullptr);
  EXPECT_TRUE(system_shell->open_enabled());
  // The open rule from the program's context must let an https address through and turn a file
  // address away.
  EXPECT_TRUE(system_shell->open_allowed("https://help.example/a"));
  EXPECT_FALSE(system_shell->open_allowed("file:///etc/passwd"));

  const auto* os = dynamic_cast<const shell::os::OsPlugin*>(app.plugin("os"));
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->config(), app.config().plugins.at("os"));

  const auto* sql = dynamic_cast<const shell::sql::SqlPlugin*>(app.plugin("sql"));
  ASSERT_NE(sql, nullptr);
  EXPECT_TRUE(sql->config().preload.empty());

  // The opener's page script reaches every page, exactly as written in its source file.
  EXPECT_EQ(shell::opener::from(app).options().open_links_on_click, true);
  // Creating a window is what makes the backend record page scripts. The one script must equal
  // both the file on disk and the compiled-in constant, so the two cannot drift apart.
  shell::WebviewWindowOptions options{.label = "main", .url = *shell::Url::parse("http://localhost:4000/")};
  ASSERT_TRUE(app.create_webview_window(options));
  const auto& scripts = built.backend->window("main")->page_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], read_file(PELSOR_OPEN_LINKS_SCRIPT));
  EXPECT_EQ(scripts[0], shell::opener::k_open_links_script);
}

// The commands the plug-ins register and the commands the program's capability grants are one
// list: a command cannot be built and unreachable, nor granted and silently missing.
TEST_F(StartupPlugins, RegisterExactlyTheCommandsTheCapabilityGrants) {
  // Granted on purpose with no command behind them. The file manifest's "create-app-specific-dirs"
  // and "read-app-specific-dirs-recursive" name their scopes among their commands, as the
  // manifests they copy do; no page can call anything by these names.
  const std::set<std::string> granted_not_built = {"plugin:fs|scope-app-index", "plugin:fs|scope-app-recursive"};

  // The granted keys are read before the context is moved into the build, which is why the context
  // is not passed straight to build().
  shell::Context context = pelsor::create_context();
  std::set<std::string> granted;
  for (const auto& [key, entries] : context.runtime_authority.allowed_commands) granted.insert(key);
  auto built = build(program_builder(), std::move(context));
  ASSERT_TRUE(built.app) << built.app.error().message;
  const shell::App& app = **built.app;
  std::set<std::string> registered;
  // Keys are rebuilt in the capability's form: plug-in x with command y gives "plugin:x|y", so the
  // two sets compare directly.
  for (const std::string& plugin : app.plugin_names()) {
    for (const std::string& command : app.plugin(plugin)->command_names()) {
      registered.insert("plugin:" + plugin + "|" + command);
    }
  }
  // Without this check an empty registry would pass the first loop vacuously.
  ASSERT_FALSE(registered.empty());

  for (const std::string& key : registered) {
    EXPECT_TRUE(granted.contains(key)) << key << " is registered, but the capability grants it to no page";
  }
  for (const std::string& key : granted) {
    // A name on the exception list must stay unbuilt, so the list fails the test as soon as one of
    // its names gains a command.
    if (granted_not_built.contains(key)) {
      EXPECT_FALSE(registered.contains(key)) << key << " is built now: take it off the list of names not built";
    } else {
      EXPECT_TRUE(registered.contains(key)) << key << " is granted, but no plug-in registers it";
    }
  }
}

TEST_F(StartupPlugins, WithoutTheLinkOptionTheOpenerAddsNoPageScript) {
  shell::Builder builder;
  // Only the opener is registered, with the link option off, and the plug-in itself is asked for
  // its scripts, so no window is needed.
  builder.plugin(shell::opener::init({.open_links_on_click = false}));
  auto built = build(std::move(builder), pelsor::create_context());
  ASSERT_TRUE(built.app) << built.app.error().message;
  EXPECT_TRUE((*built.app)->plugin("opener")->page_scripts().empty());
}

TEST_F(StartupPlugins, AnUpdaterEntryThatCannotBeReadFailsTheBuildWithItsReason) {
  // Each case pairs a whole updater entry with the tail of the message it must produce; the fixed
  // prefix is added when the message is compared.
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {{{"endpoints", {"http://releases.example/update-manifest.json"}}, {"pubkey", "k"}},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{{"endpoints", {"https://releases.example/update-manifest.json"}}}, "missing field `pubkey`"},
      {{{"pubkey", true}}, "invalid type for `pubkey`: expected a string, found boolean"},
  };
  for (const auto& [entry, reason] : cases) {
    // Labels each failure with the JSON entry that caused it.
    SCOPED_TRACE(entry.dump());
    shell::Context context = pelsor::create_context();
    // The entry is replaced whole, so any keys left out are absent; the third case has no
    // endpoints at all and still fails on the type of pubkey.
    context.config.plugins.at("updater") = entry;
    auto built = build(program_builder(), std::move(context));
    ASSERT_FALSE(built.app);
    EXPECT_EQ(built.app.error().message,
              "plugin updater failed to start: invalid configuration `plugins.updater`: " + reason);
  }
}

TEST_F(StartupPlugins, ABadShellOrSqlEntryFailsTheBuildNamingItsEntry) {
  shell::Context context = pelsor::create_context();
  context.config.plugins.at("sql") = {{"preload", 1}};
  auto built = build(program_builder(), std::move(context));
  ASSERT_FALSE(built.app);
  EXPECT_EQ(built.app.error().message,
            "plugin sql failed to start: invalid configuration `plugins.sql`: invalid type for `preload`: expected a "
            "list of strings, found number");

  // The context was moved into the first build, so a fresh one is made before it is changed again.
  context = pelsor::create_context();
  context.config.plugins.at("shell") = {{"open", "("}};
  built = build(program_builder(), std::move(context));
  ASSERT_FALSE(built.app);
  // Only the start of the message is compared; the text after the name of the `open` value is not
  // pinned down.
  EXPECT_TRUE(built.app.error().message.starts_with(
      "plugin shell failed to start: invalid configuration `plugins.shell`: invalid value for `open`"))
      << built.app.error().message;
}

}  // namespace
