// The desktop host on the display-less backend: the setup step, the main window's options, the menu
// bar, the menu actions, the second-instance handler, the pending-update path and start-up's fatal
// paths.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "context/build_settings.h"
#include "shell/core/app/app.h"
#include "shell/core/app/app_menu.h"
#include "shell/platform/free_port.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "src/context/create_context.h"
#include "src/host/app_port.h"
#include "src/host/menu_actions.h"
#include "src/host/second_instance.h"
#include "src/host/setup.h"
#include "src/host/startup.h"
#include "src/host/user_agent.h"
#include "src/updates/pending_update_path.h"
#include "tests/support/files.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"

namespace {

namespace fs = std::filesystem;
using shell::App;
using shell::testing::Env;
using shell::testing::read_file;
using shell::testing::TempDir;
using shell::testing::TestBackend;
using shell::testing::TestWindow;
using shell::testing::write_file;

// The port cell is process-wide and written once, so every test of this program shares one port.
constexpr std::uint16_t k_port = 17345;

// The result of set_app_port is kept in a function-local static, so the write happens only on the
// first call in the process. Later calls just re-assert that first result instead of writing a
// second time.
void ensure_port() {
  static const bool written = pelsor::set_app_port(k_port).has_value();
  ASSERT_TRUE(written);
}

// Builds the application with the opener plug-in (which the help items use) and runs `body` on the
// event-loop thread once the loop is ready; the loop ends when `body` returns.
void run_app(const std::function<void(App&, TestBackend&)>& body, shell::Context context = pelsor::create_context()) {
  ensure_port();
  // The raw pointer is taken before the backend moves into the application, so body can still
  // reach the test backend that the app then owns.
  auto backend = std::make_unique<TestBackend>();
  TestBackend* raw = backend.get();
  shell::Builder builder;
  builder.plugin(shell::opener::init({.open_links_on_click = true}));
  // The setup callback runs on the event-loop thread. Calling app.exit(0) after body is what lets
  // run_return come back. Capturing body and raw by reference is sound because run_app does not
  // return before the loop has ended.
  builder.setup([&](App& app) -> shell::Result<void> {
    body(app, *raw);
    app.exit(0);
    return {};
  });
  auto app = std::move(builder).build(std::move(context), std::move(backend));
  // A build failure stops the test here with its message, before any loop runs, so body is never
  // called in that case.
  ASSERT_TRUE(app) << app.error().message;
  (*app)->run_return(nullptr);
}

// Runs the setup step inside a running application, then `body`.
void run_setup(const std::function<void(App&, TestBackend&)>& body) {
  run_app([&](App& app, TestBackend& backend) {
    // A failed ASSERT only returns from this inner lambda. The outer setup callback in run_app
    // still calls app.exit, so the loop ends either way and body is skipped.
    auto done = pelsor::setup_app(app);
    ASSERT_TRUE(done) << done.error().message;
    body(app, backend);
  });
}

// Three environments are tried in turn: XDG_DATA_HOME set, only HOME set (falling back to
// .local/share below it), and neither set, which must give the error "unknown path".
TEST(PendingUpdatePath, IsTheFileInTheLocalDataFolderAndCreatesNothing) {
  TempDir temp("path");
  run_app([&](App& app, TestBackend&) {
    {
      Env env;
      env.set("XDG_DATA_HOME", (temp.path / "data").string()).set("HOME", (temp.path / "home").string());
      auto path = pelsor::pending_update_path(app);
      ASSERT_TRUE(path) << path.error().message;
      EXPECT_EQ(*path, temp.path / "data" / "io.vantreck.pelsor" / "pending-update.tar.gz");
      EXPECT_FALSE(fs::exists(temp.path / "data")) << "only the path is computed";
    }
    {
      Env env;
      env.set("XDG_DATA_HOME", std::nullopt).set("HOME", (temp.path / "home").string());
      EXPECT_EQ(pelsor::pending_update_path(app).value(),
                temp.path / "home" / ".local" / "share" / "io.vantreck.pelsor" / "pending-update.tar.gz");
    }
    {
      Env env;
      env.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
      auto path = pelsor::pending_update_path(app);
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().message, "unknown path");
    }
  });
  // The temporary folder is still empty after all three cases, which shows pending_update_path
  // only computes paths and never creates the data or home folders.
  EXPECT_TRUE(fs::is_empty(temp.path));
}

TEST(Setup, RemovesALeftoverPendingUpdateFileAndGoesOnWhenItCannot) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& data)> prepare;
    std::function<void(const fs::path& file)> check;
    bool data_folder_known = true;
  };
  // The leftover file's place below a given data folder; prepare and check both use it, so setup
  // must remove exactly this path.
  const auto pending = [](const fs::path& data) { return data / "io.vantreck.pelsor" / "pending-update.tar.gz"; };
  const Case cases[] = {
      {"a leftover file", [&](const fs::path& data) { write_file(pending(data), "package bytes"); },
       [](const fs::path& file) { EXPECT_FALSE(fs::exists(file)); }},
      {"no file", [](const fs::path&) {}, [](const fs::path& file) { EXPECT_FALSE(fs::exists(file)); }},
      {"a non-empty folder in its place", [&](const fs::path& data) { write_file(pending(data) / "inside", "kept"); },
       [](const fs::path& file) { EXPECT_EQ(read_file(file / "inside"), "kept"); }},
      {"a folder without write access",
       [&](const fs::path& data) {
         write_file(pending(data), "package bytes");
         // The parent folder becomes read-and-enter only, so deleting the file inside fails for a
         // non-root user. The check gives owner_all back afterwards so the temporary tree can be
         // removed.
         fs::permissions(pending(data).parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
       },
       [](const fs::path& file) {
         // Root may delete anyway; either way the setup step went on.
         if (::geteuid() != 0) {
           EXPECT_TRUE(fs::exists(file));
         }
         fs::permissions(file.parent_path(), fs::perms::owner_all);
       }},
      {"no local data folder", [](const fs::path&) {}, [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp("setup");
    fs::path data = temp.path / "data";
    c.prepare(data);
    Env env;
    if (c.data_folder_known) {
      env.set("XDG_DATA_HOME", data.string());
    } else {
      env.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
    }
    // Whatever happened to the leftover file, the setup step still went on to make the main window
    // and the menu bar.
    run_setup([](App& app, TestBackend& backend) {
      EXPECT_NE(app.get_webview_window("main"), nullptr);
      EXPECT_NE(backend.menu_bar(), nullptr);
    });
    // Checked after run_setup returns, when the loop has ended and setup has had its only chance
    // to remove the file.
    c.check(pending(data));
  }
}

TEST(Setup, OpensTheMainWindowOnTheLoopbackAddressWithTheProgramsUserAgent) {
  run_setup([](App& app, TestBackend& backend) {
    auto window = backend.window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(app.get_webview_window("main").get(), window.get());
    const auto& options = window->options();
    EXPECT_EQ(options.label, "main");
    // The page is served on the loopback port written by ensure_port, so the address carries
    // k_port.
    EXPECT_EQ(options.url.text, "http://localhost:" + std::to_string(k_port) + "/");
    EXPECT_EQ(options.title, "Vantreck Pelsor");
    // The user agent is built from the configured version, the platform name, the system version
    // from os_version and an architecture tag; the test rebuilds the expected text from the same
    // os_version call.
    auto system = pelsor::os_version();
    ASSERT_TRUE(system);
    EXPECT_EQ(options.user_agent, "PelsorDesktop/0.1.3557 linux " + *system + " unix_x86_64");
    EXPECT_EQ(options.inner_size, (shell::LogicalSize{1920, 1080}));
    // Only the first, exact host is allowed; a longer host that merely ends in it and about:blank
    // are denied, so matching the end of the host is not enough.
    ASSERT_TRUE(options.on_new_window);
    using enum shell::NewWindowResponse;
    EXPECT_EQ(options.on_new_window(*shell::Url::parse("https://appleid.apple.com/auth?x=1"), {}), allow);
    EXPECT_EQ(options.on_new_window(*shell::Url::parse("https://idmsa.appleid.apple.com/"), {}), deny);
    EXPECT_EQ(options.on_new_window(*shell::Url::parse("about:blank"), {}), deny);
  });

  // A configuration without a version says so in the first field.
  auto context = pelsor::create_context();
  // Removing the version from the configuration makes the user agent's first field read "Unknown"
  // instead of a number.
  context.config.version.reset();
  run_app(
      [](App& app, TestBackend& backend) {
        ASSERT_TRUE(pelsor::setup_app(app));
        EXPECT_TRUE(backend.window("main")->options().user_agent->starts_with("PelsorDesktop/Unknown linux "));
      },
      std::move(context));
}

TEST(Setup, AWindowThatCannotBeCreatedIsTheStepsErrorAndNoMenuBarIsSet) {
  run_app([](App& app, TestBackend& backend) {
    // The next window creation fails with this message. setup_app passes it up unchanged and stops
    // before making the menu bar, so neither the backend nor the app holds a menu and no main
    // window is registered.
    backend.fail_next_window("the webview could not be created");
    auto done = pelsor::setup_app(app);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "the webview could not be created");
    EXPECT_EQ(backend.menu_bar(), nullptr);
    EXPECT_EQ(shell::menu(app), nullptr);
    EXPECT_EQ(app.get_webview_window("main"), nullptr);
  });
}

// One menu item reduced to what the test compares: id, label and accelerator. The defaulted ==
// lets whole nested vectors of them be compared with EXPECT_EQ.
struct Shown {
  std::string id;
  std::string label;
  std::optional<shell::Accelerator> accelerator;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// Lets gtest print a Shown in failure messages; the modifiers and key are printed as plain
// integers.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  out << s.id << " '" << s.label << "'";
  if (s.accelerator) out << " " << int(s.accelerator->modifiers) << "+" << int(s.accelerator->key);
  return out;
}

TEST(MenuBar, HoldsExactlyTheProgramsSubmenusAndItems) {
  run_setup([](App& app, TestBackend& backend) {
    auto bar = backend.menu_bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(shell::menu(app).get(), bar.get());

    const shell::Accelerator ctrl_r{shell::Accelerator::control, shell::Key::r};
    const shell::Accelerator ctrl_left{shell::Accelerator::control, shell::Key::bracket_left};
    const shell::Accelerator ctrl_right{shell::Accelerator::control, shell::Key::bracket_right};
    // F12 is bound with no modifier, hence the 0.
    const shell::Accelerator f12{0, shell::Key::f12};
    const std::vector<std::pair<std::string, std::vector<Shown>>> expected = {
        {"Help",
         {{"check_for_updates", "Check for Updates", std::nullopt},
          {"Getting Started", "Getting Started", std::nullopt},
          {"FAQ", "Frequently Asked Questions", std::nullopt}}},
        {"View", {{"reload", "Reload", ctrl_r}}},
        {"Navigation", {{"go_back", "Back", ctrl_left}, {"go_forward", "Forward", ctrl_right}}},
        {"Developer", {{"open_web_inspector", "Open Web Inspector", f12}}},
    };

    std::vector<std::pair<std::string, std::vector<Shown>>> shown;
    for (const auto& entry : bar->items()) {
      // Every top-level entry must be a submenu and every submenu entry a plain item; a failure
      // names the submenu so the wrong entry can be found.
      auto* submenu = std::get_if<std::shared_ptr<shell::Submenu>>(&entry);
      ASSERT_NE(submenu, nullptr) << "a top-level entry that is no submenu";
      EXPECT_TRUE((*submenu)->enabled()) << (*submenu)->label();
      std::vector<Shown> items;
      for (const auto& inner : (*submenu)->items()) {
        auto* item = std::get_if<std::shared_ptr<shell::MenuItem>>(&inner);
        ASSERT_NE(item, nullptr) << "a nested submenu in " << (*submenu)->label();
        EXPECT_TRUE((*item)->enabled()) << (*item)->id();
        items.push_back({(*item)->id(), (*item)->label(), (*item)->accelerator()});
      }
      shown.emplace_back((*submenu)->label(), std::move(items));
    }
    // The comparison is ordered, so the order of the submenus and of the items within each submenu
    // is part of what is checked.
    EXPECT_EQ(shown, expected);
  });
}

TEST(MenuActions, EachOfTheSevenIdsHasExactlyItsOwnEffect) {
  // d collects the addresses handed to the system for https. The test reads them as lines at the
  // end with wait_for_lines.
  const auto& d = pelsor::testing::recording_desktop("https");
  const std::string help = "https://" + std::string(pelsor::build_settings::k_help_host);
  const std::string getting_started = help + "/p/bf87944f-b0fe-4f08-a461-f75ab8aded6a/";
  const std::string faq = help + "/p/f8c0f71c-fe5f-4025-af57-f9f65c53fed7/";
  // help_article_url maps an item id to its article address; the two ids here are the ones the
  // Help submenu uses.
  EXPECT_EQ(pelsor::help_article_url("Getting Started"), getting_started);
  EXPECT_EQ(pelsor::help_article_url("FAQ"), faq);

  struct Case {
    std::string id;
    int reloads = 0;
    std::vector<std::string> scripts;
    bool toggles_inspector = false;
    std::string opens;
  };
  // Each case gives what one activation must do: reloads added, scripts evaluated, whether the
  // inspector state flips, and an address opened. Repeated ids show that each activation acts on
  // its own; for example, three open_web_inspector activations flip the inspector open, closed and
  // open again.
  const Case cases[] = {
      // "check_for_updates" starts an update check (tested with the update road). Ids that differ
      // from one of the seven in case, by a space, or that are an item's label come first: were any of them opened, its
      // address would be in the log before the real ones.
      {"Reload"},
      {"RELOAD"},
      {" reload"},
      {"reload "},
      {"Go_Back"},
      {"go_back "},
      {"GO_FORWARD"},
      {"Open Web Inspector"},
      {"open_web_inspector\n"},
      {"faq"},
      {"FAQ "},
      {"Frequently Asked Questions"},
      {"getting started"},
      {"Getting Started "},
      {"Check for Updates"},
      {"history.back()"},
      {""},
      {"submenu-1"},
      {"reload", 1},
      {"go_back", 0, {"history.back()"}},
      {"go_forward", 0, {"history.forward()"}},
      {"go_back", 0, {"history.back()"}},
      {"open_web_inspector", 0, {}, true},
      {"open_web_inspector", 0, {}, true},
      {"open_web_inspector", 0, {}, true},
      {"Getting Started", 0, {}, false, getting_started},
      {"FAQ", 0, {}, false, faq},
      {"FAQ", 0, {}, false, faq},
  };

  std::vector<std::string> opened;
  run_setup([&](App&, TestBackend& backend) {
    std::shared_ptr<TestWindow> window = backend.window("main");
    for (const auto& c : cases) {
      SCOPED_TRACE("id \"" + c.id + "\"");
      // The counters are read before each activation, so each case is judged on its own difference
      // rather than on running totals.
      int reloads = window->reload_count();
      std::size_t evaluated = window->evaluated().size();
      bool inspector = window->is_devtools_open();
      int focused = window->focus_count();
      backend.activate_menu_item(c.id);
      EXPECT_EQ(window->reload_count() - reloads, c.reloads);
      EXPECT_EQ(std::vector<std::string>(window->evaluated().begin() + evaluated, window->evaluated().end()),
                c.scripts);
      EXPECT_EQ(window->is_devtools_open() != inspector, c.toggles_inspector);
      // No menu action may focus the window; only the second-instance handler does that.
      EXPECT_EQ(window->focus_count(), focused);
      // Opening happens outside the window, so the expected addresses are only gathered here and
      // compared after the loop has ended.
      if (!c.opens.empty()) opened.push_back(c.opens);
    }
    EXPECT_TRUE(backend.dialogs().empty());
  });
  // Blocks until as many lines as expected addresses have arrived. Both lists are then sorted
  // because the opens may finish in any order.
  auto lines = d.wait_for_lines(opened.size());
  std::sort(lines.begin(), lines.end());
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(lines, opened);
}

TEST(MenuActions, AHelpArticleTheSystemCannotOpenIsReportedAndTheProgramGoesOn) {
  // The threadsafe style starts the child as a fresh run of the test binary rather than a bare
  // fork, which is what allows an event-loop thread inside the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A desktop with no program for https addresses; the child sets it up before anything reads it.
  TempDir temp("no-browser");
  auto open_faq = [&] {
    // All four XDG folder variables point into an empty temporary folder, so no program for https
    // addresses is found.
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
      ::setenv(name, (temp.path / name).c_str(), 1);
    }
    run_setup([](App&, TestBackend& backend) { backend.activate_menu_item("FAQ"); });
    std::fflush(nullptr);
    // The child ran the test anew with a folder of its own, which nothing else removes.
    std::error_code ignored;
    fs::remove_all(temp.path, ignored);
    ::_exit(0);
  };
  // The child must exit with code 0 after printing exactly one line that begins with the report.
  // This shows the failure was reported and the program still reached its normal end.
  EXPECT_EXIT(open_faq(), testing::ExitedWithCode(0), "^Couldn't open link: [^\n]+\n$");
}

TEST(SecondInstance, FocusesTheMainWindowAndIgnoresWhatTheLaunchHandedOver) {
  run_app([](App& app, TestBackend& backend) {
    // Before the setup step has opened the main window there is nothing to focus.
    pelsor::on_second_instance(app, {"/usr/bin/pelsor", "trecvant://open?x=1"}, "/somewhere");
    // With no window yet, the handler does nothing and does not open one.
    EXPECT_TRUE(app.window_labels().empty());

    ASSERT_TRUE(pelsor::setup_app(app));
    auto window = backend.window("main");
    pelsor::on_second_instance(app, {"/usr/bin/pelsor", "trecvant://open?x=1"}, "/somewhere");
    pelsor::on_second_instance(app, {"pelsor"}, "");
    // The two calls after setup focus the window twice. The handed-over arguments and working
    // folder change nothing else: no reload, no script and no page event.
    EXPECT_EQ(window->focus_count(), 2);
    EXPECT_EQ(window->reload_count(), 0);
    EXPECT_TRUE(window->evaluated().empty());
    EXPECT_TRUE(backend.page_events().empty()) << "the deep link reaches no page";

    backend.close_window("main");
    // Once the main window is closed, the handler is called again and must return without a window
    // to focus.
    pelsor::on_second_instance(app, {"pelsor"}, "/");
  });
}

using PortOffer = std::optional<std::uint16_t>;
using FoldersOffer = std::optional<pelsor::WebStorageFolders>;

// Start-up's failures end the process with exit code 101 and their message; each runs in a child
// of its own, which also gives it a fresh port cell.
TEST(Startup, FailuresBeforeTheEventLoopEndTheProcessWithCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Start-up makes the folders for what pages store before it asks for the backend.
  TempDir dir("startup-failures");
  Env env;
  env.set("XDG_DATA_HOME", (dir.path / "data").string()).set("XDG_CACHE_HOME", (dir.path / "cache").string());
  // no_context and no_backend print a line if they are called. Since each expected message is
  // anchored with ^ and $, any such line fails the case, which proves the failure came before that
  // step.
  const auto no_context = []() -> shell::Context {
    std::fputs("the context was asked for\n", stderr);
    return {};
  };
  const auto no_backend = [](const FoldersOffer&) -> shell::Result<std::unique_ptr<shell::Backend>> {
    std::fputs("the backend was asked for\n", stderr);
    return shell::fail("unused");
  };
  // Always finds 17999, so the "Port already set" message can name the port that start tried to
  // write.
  const auto free_port = [](PortOffer) -> std::optional<std::uint16_t> { return 17999; };
  const auto real_context = [] { return pelsor::create_context(); };
  const auto test_backend = [](const FoldersOffer&) -> shell::Result<std::unique_ptr<shell::Backend>> {
    return std::make_unique<TestBackend>();
  };
  // Start-up takes the single-instance lock before it binds the port: in a private runtime folder,
  // so that no running instance takes the launch over. The death tests' children inherit the
  // folder through the environment and leave its removal to the parent.
  std::optional<TempDir> runtime;
  // The parent makes the runtime folder and records it in the environment. Each child reruns this
  // test, finds the variable already set and reuses the folder instead of making another.
  if (std::getenv("PELSOR_STARTUP_TEST_RUNTIME") == nullptr) {
    runtime.emplace("startup-runtime");
    env.set("PELSOR_STARTUP_TEST_RUNTIME", runtime->path.string()).set("XDG_RUNTIME_DIR", runtime->path.string());
  }

  struct Case {
    const char* what;
    std::function<void()> run;
    const char* message;
  };
  const Case cases[] = {
      {"no free port",
       [&] {
         // The finder returns nothing, so start must stop before asking for the context or the
         // backend.
         pelsor::start({[](PortOffer) { return std::optional<std::uint16_t>(); }, no_context, no_backend});
       },
       "^Failed to find an available port\n$"},
      {"a port cell written before",
       [&] {
         // Writing the cell first, with 1, makes start's own write of 17999 fail; the message
         // names the port start tried to write.
         auto set = pelsor::set_app_port(1);
         ASSERT_TRUE(set) << set.error().message;
         pelsor::start({free_port, no_context, no_backend});
       },
       "^Port already set: 17999\n$"},
      {"a context that fails to build",
       [&] {
         pelsor::start({free_port,
                        [] {
                          // A version text that is not a version number makes context creation
                          // fail on its own thread. The expected output is that thread's report
                          // followed by the error line.
                          auto texts = pelsor::BuiltinTexts::standard();
                          texts.version = "0.1.x";
                          return pelsor::create_context_from(texts);
                        },
                        no_backend});
       },
       "^thread 'context-creation' panicked at src\\\\main:64:16:\n[^\n]*version number[^\n]*\n"
       "error: the generated application context failed during its creation\n$"},
      {"a backend that cannot be created",
       [&] {
         pelsor::start(
             {free_port, real_context, [](const FoldersOffer&) -> shell::Result<std::unique_ptr<shell::Backend>> {
                return shell::fail("cannot open display");
              }});
       },
       "^error while building the application: cannot open display\n$"},
      {"a port that another program took after it was found",
       [&] {
         // A free port is found and then held by a listening socket here, so start's server cannot
         // bind it. If any step fails, the child exits with 1, so the case fails on its exit code.
         auto port = shell::platform::find_free_port();
         int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         address.sin_port = htons(port.value_or(0));
         if (!port || ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
             ::listen(holder, 1) != 0) {
           std::fputs("the port could not be taken\n", stderr);
           std::_Exit(1);
         }
         pelsor::start({[port](PortOffer) { return port; }, real_context, test_backend});
       },
       "^Unable to spawn server: Address already in use \\(os error 98\\)\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs in a child of its own, so a port cell written in one case cannot affect the
    // next.
    EXPECT_EXIT(c.run(), testing::ExitedWithCode(101), c.message);
  }
}

// The finder is offered the port that the last start kept (nothing to offer without a readable
// one), and the backend gets the folders below the application's own.
TEST(Startup, OffersTheLastStartsPortAndHandsTheBackendTheApplicationsFolders) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir("startup-folders");
  Env env;
  env.set("XDG_DATA_HOME", (dir.path / "data").string()).set("XDG_CACHE_HOME", (dir.path / "cache").string());
  // The file in which a start keeps its port; the finder is offered its number only when the file
  // is readable.
  const fs::path port_file = dir.path / "data" / "io.vantreck.pelsor" / "loopback-port";
  const auto no_context = []() -> shell::Context { return {}; };
  const auto no_backend = [](const FoldersOffer&) -> shell::Result<std::unique_ptr<shell::Backend>> {
    return shell::fail("unused");
  };
  const auto tell_offer = [](PortOffer offered) -> PortOffer {
    std::fprintf(stderr, "offered %s\n", offered ? std::to_string(*offered).c_str() : "nothing");
    return std::nullopt;
  };

  struct Case {
    const char* file;  // null: none
    const char* message;
  };
  // A number followed by a newline is offered. Trailing text after the number makes the file
  // unreadable, so nothing is offered, the same as with no file.
  for (const Case& c : {Case{"17321\n", "^offered 17321\n"}, Case{"17321 and more", "^offered nothing\n"},
                        Case{nullptr, "^offered nothing\n"}}) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // Removed before each case so an earlier case's file cannot carry over; removing a missing
    // file is not an error.
    fs::remove(port_file);
    if (c.file) write_file(port_file, c.file);
    EXPECT_EXIT(pelsor::start({tell_offer, no_context, no_backend}), testing::ExitedWithCode(101),
                std::string(c.message) + "Failed to find an available port\n$");
  }

  // The expected folders are: local data as the application folder under XDG_DATA_HOME, plus
  // webview folders under the data and cache homes, both already made. The backend's error message
  // tells the parent which outcome the child saw.
  const auto tell_folders = [](const FoldersOffer& folders) -> shell::Result<std::unique_ptr<shell::Backend>> {
    const fs::path data = std::getenv("XDG_DATA_HOME"), cache = std::getenv("XDG_CACHE_HOME");
    const bool expected = folders && folders->local_data == data / "io.vantreck.pelsor" &&
                          folders->data == data / "io.vantreck.pelsor" / "webview" &&
                          folders->cache == cache / "io.vantreck.pelsor" / "webview" &&
                          fs::is_directory(folders->data) && fs::is_directory(folders->cache);
    return shell::fail(expected ? "the application's folders, made" : "other folders");
  };
  // The finder returns 17999 and the real context is used, so start gets as far as asking for the
  // backend.
  EXPECT_EXIT(pelsor::start({[](PortOffer) -> PortOffer { return 17999; }, [] { return pelsor::create_context(); },
                             tell_folders}),
              testing::ExitedWithCode(101),
              "^error while building the application: the application's folders, made\n$");
}

}  // namespace
