// The plug-ins that start-up registers, built into an application with the program's own context.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/core/app/app.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/opener/links_script.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/os/os_plugin.h"
#include "shell/plugins/process/process_plugin.h"
#include "shell/plugins/shell-open/shell_open_plugin.h"
#include "shell/plugins/sql/sql_plugin.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "src/context/create_context.h"
#include "tests/support/files.h"
#include "tests/support/test_backend.h"

namespace {

using shell::testing::read_file;
using shell::testing::TestBackend;

// Registers the seven plug-ins the tests look up. The opener options are passed through,
// default-constructed when omitted, so the link option's default can be told apart from an
// explicit false. The shell-open plug-in is looked up as "shell".
shell::Builder builder_with_plugins(shell::opener::OpenerOptions opener = {}) {
  shell::Builder builder;
  builder.plugin(shell::shell_open::init())
      .plugin(shell::updater::init())
      .plugin(shell::process::init())
      .plugin(shell::fs::init())
      .plugin(shell::os::init())
      .plugin(shell::opener::init(opener))
      .plugin(shell::sql::init());
  return builder;
}

// The build result plus a pointer to its backend. The pointer is taken before the unique_ptr is
// moved into the build, because the moved-from local can no longer reach the backend; the tests
// use it only after a successful build.
struct Built {
  shell::Result<std::unique_ptr<shell::App>> app;
  TestBackend* backend;
};

Built build(shell::Builder builder, shell::Context context) {
  auto backend = std::make_unique<TestBackend>();
  TestBackend* raw = backend.get();
  // build is called on an rvalue builder, which consumes it; builder_with_plugins returns a fresh
  // one for each build.
  return {std::move(builder).build(std::move(context), std::move(backend)), raw};
}

TEST(StartupPlugins, BuildWithTheProgramsContextAndKeepTheirConfiguration) {
  auto built = build(builder_with_plugins(), pelsor::create_context());
  ASSERT_TRUE(built.app) << built.app.error().message;
  shell::App& app = **built.app;

  for (const char* name : {"shell", "updater", "process", "fs", "os", "opener", "sql"}) {
    EXPECT_NE(app.plugin(name), nullptr) << name;
  }

  // The updater's parsed config must match the context's raw entry, whose endpoint is compared as
  // its JSON string.
  const auto& updater = shell::updater::from(app).config();
  ASSERT_EQ(updater.endpoints.size(), 1u);
  EXPECT_EQ(updater.endpoints[0].text, app.config().plugins.at("updater").at("endpoints").at(0));
  EXPECT_EQ(updater.pubkey.size(), 152u);

  // dynamic_cast reaches each plug-in's own accessors and yields nullptr if the registered plug-in
  // has another type, which the next assertion reports.
  const auto* shell_open = dynamic_cast<const shell::shell_open::ShellOpenPlugin*>(app.plugin("shell"));
  ASSERT_NE(shell_open, nullptr);
  EXPECT_TRUE(shell_open->open_enabled());
  EXPECT_TRUE(shell_open->open_allowed("https://help.example/a"));
  EXPECT_FALSE(shell_open->open_allowed("file:///etc/passwd"));

  const auto* os = dynamic_cast<const shell::os::OsPlugin*>(app.plugin("os"));
  ASSERT_NE(os, nullptr);
  // The os plug-in keeps its entry as raw JSON, equal to the context's.
  EXPECT_EQ(os->config(), app.config().plugins.at("os"));

  const auto* sql = dynamic_cast<const shell::sql::SqlPlugin*>(app.plugin("sql"));
  ASSERT_NE(sql, nullptr);
  EXPECT_TRUE(sql->config().preload.empty());

  // The opener's page script reaches every page, exactly as written in its source file.
  EXPECT_EQ(shell::opener::from(app).options().open_links_on_click, true);
  shell::WebviewWindowOptions options{.label = "main", .url = *shell::Url::parse("http://localhost:4000/")};
  ASSERT_TRUE(app.create_webview_window(options));
  // After one window is created exactly one page script is attached, so every other plug-in adds
  // none.
  const auto& scripts = built.backend->window("main")->page_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  // The script must equal both the source file read from disk and the built-in constant, so the
  // two cannot drift apart.
  EXPECT_EQ(scripts[0], read_file(PELSOR_OPEN_LINKS_SCRIPT));
  EXPECT_EQ(scripts[0], shell::opener::k_open_links_script);
}

TEST(StartupPlugins, WithoutTheLinkOptionTheOpenerAddsNoPageScript) {
  auto built = build(builder_with_plugins({.open_links_on_click = false}), pelsor::create_context());
  ASSERT_TRUE(built.app) << built.app.error().message;
  // With the link option set to false, the opener has no page script at all.
  EXPECT_TRUE((*built.app)->plugin("opener")->page_scripts().empty());
}

TEST(StartupPlugins, AnUpdaterEntryThatCannotBeReadFailsTheBuildWithItsReason) {
  // Each row replaces only the updater entry; the expected message is "plugin updater failed to
  // start: ", then the invalid_entry prefix, then the parser's reason.
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {{{"endpoints", {"http://releases.example/update-manifest.json"}}, {"pubkey", "k"}},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{{"endpoints", {"https://releases.example/update-manifest.json"}}}, "missing field `pubkey`"},
      {{{"pubkey", true}}, "invalid type for `pubkey`: expected a string, found boolean"},
  };
  for (const auto& [entry, reason] : cases) {
    SCOPED_TRACE(entry.dump());
    // A fresh context for each row, because the context is moved into the build.
    shell::Context context = pelsor::create_context();
    context.config.plugins.at("updater") = entry;
    auto built = build(builder_with_plugins(), std::move(context));
    ASSERT_FALSE(built.app);
    EXPECT_EQ(built.app.error().message,
              "plugin updater failed to start: invalid configuration `plugins.updater`: " + reason);
  }
}

TEST(StartupPlugins, ABadShellOrSqlEntryFailsTheBuildNamingItsEntry) {
  shell::Context context = pelsor::create_context();
  context.config.plugins.at("sql") = {{"preload", 1}};
  auto built = build(builder_with_plugins(), std::move(context));
  ASSERT_FALSE(built.app);
  EXPECT_EQ(built.app.error().message,
            "plugin sql failed to start: invalid configuration `plugins.sql`: invalid type for `preload`: expected a "
            "list of strings, found number");

  // The moved-from context is assigned anew before reuse. Only the prefix is checked for the bad
  // shell pattern, since the compile error's text follows it.
  context = pelsor::create_context();
  context.config.plugins.at("shell") = {{"open", "("}};
  built = build(builder_with_plugins(), std::move(context));
  ASSERT_FALSE(built.app);
  EXPECT_TRUE(built.app.error().message.starts_with(
      "plugin shell failed to start: invalid configuration `plugins.shell`: invalid value for `open`"))
      << built.app.error().message;
}

}  // namespace
