// The window-state plug-in with real GTK windows (run under Xvfb, where no window manager moves
// or resizes windows on its own).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shell/core/app/app.h"
#include "shell/core/app/app_menu.h"
#include "shell/core/app/webview_window_builder.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "shell/plugins/window-state/window_state_plugin.h"
#include "tests/gui/gui_support.h"
#include "tests/support/test_backend.h"

namespace {

using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkBackend;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Each test gets its own temporary config folder through XDG_CONFIG_HOME. The state file the tests
// seed and read back lies under it, and TearDown removes the whole folder.
class WindowStateGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so afterwards the array holds the created
    // folder's path.
    char pattern[] = "/tmp/window-state-gui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    config_home_ = pattern;
    // The last argument, 1, overwrites any existing value. This is done before any run so the
    // state file path points into this test's folder.
    setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(config_home_); }

  // This is where the tests expect the plug-in's state file: under the application's folder in the
  // config home.
  fs::path file() const { return config_home_ / "io.example.shell-test" / ".window-state.json"; }

  // Runs an application with the plug-in and a 1920 × 1080 main window; `body` runs inside the
  // running loop, and the application exits when it returns.
  void run(const std::function<void(App&, GtkWebviewWindow&)>& body, bool with_menu_bar = false) {
    // Every run makes a fresh backend and application, so one test can run the application twice.
    auto backend = GtkBackend::create();
    ASSERT_TRUE(backend) << backend.error().message;
    Builder builder;
    // The body runs inside setup on the running loop. app.exit(0) follows right after it, so once
    // the body returns, run_return ends.
    builder.plugin(window_state::init()).setup([&](App& app) -> Result<void> {
      if (with_menu_bar) {
        auto bar = MenuBar::create();
        auto help = Submenu::create("Help", true);
        if (auto added = help->append(*MenuItem::create("faq", "FAQ", true, std::nullopt)); !added) return added;
        if (auto added = bar->append(help); !added) return added;
        if (auto set = set_menu(app, bar); !set) return std::unexpected(set.error());
      }
      auto window =
          WebviewWindowBuilder(app, "main", *Url::parse("http://127.0.0.1:9/")).inner_size(1920, 1080).build();
      if (!window) return std::unexpected(window.error());
      body(app, *dynamic_cast<GtkWebviewWindow*>(window->get()));
      app.exit(0);
      return {};
    });
    auto app = std::move(builder).build(test_context(), std::move(*backend));
    ASSERT_TRUE(app) << app.error().message;
    (*app)->run_return(nullptr);
  }

  fs::path config_home_;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// This gives GTK's own view of the window's position and size, for comparison with the saved
// state.
Geometry geometry_of(GtkWindow* window) {
  Geometry g;
  gtk_window_get_position(window, &g.x, &g.y);
  gtk_window_get_size(window, &g.width, &g.height);
  return g;
}

// The seeded state is 700 × 500 at (120, 90). The window must come up with it, then be moved and
// resized to 640 × 480 at (200, 150), and that must be what is saved on close.
TEST_F(WindowStateGui, ARealWindowGetsItsSavedGeometryAndItsNewSizeIsSavedOnClose) {
  fs::create_directories(file().parent_path());
  std::ofstream(file()) << R"({"main": {"width": 700, "height": 500, "x": 120, "y": 90, "prev_x": 120, "prev_y": 90,
    "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";

  run([&](App&, GtkWebviewWindow& window) {
    GtkWindow* gtk_window = window.gtk_window();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window)); }));
    ASSERT_TRUE(pump_until([&] {
      Geometry g = geometry_of(gtk_window);
      return g.width == 700 && g.height == 500 && g.x == 120 && g.y == 90;
    })) << geometry_of(gtk_window).width
        << "x" << geometry_of(gtk_window).height << " at " << geometry_of(gtk_window).x << ","
        << geometry_of(gtk_window).y;

    // The user makes it smaller and moves it, then closes it.
    gtk_window_resize(gtk_window, 640, 480);
    gtk_window_move(gtk_window, 200, 150);
    ASSERT_TRUE(pump_until([&] {
      Geometry g = geometry_of(gtk_window);
      return g.width == 640 && g.height == 480 && g.x == 200 && g.y == 150;
    }));
    // A short pause lets pending events settle after the move and resize, before the window is
    // closed.
    pump_for(200ms);
    gtk_window_close(gtk_window);
    // The wrapper reports no GTK window once the window is gone, so the close has finished before
    // the body returns.
    ASSERT_TRUE(pump_until([&] { return window.gtk_window() == nullptr; }));
  });

  std::ifstream in(file());
  // Parsing without exceptions means an unreadable file gives a discarded value instead of
  // throwing here.
  Json saved = Json::parse(in, nullptr, false);
  // The prev_x and prev_y fields follow the new position as well.
  EXPECT_EQ(saved["main"], Json::parse(R"({"width": 640, "height": 480, "x": 200, "y": 150, "prev_x": 200,
    "prev_y": 150, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})"))
      << saved.dump();
}

// With no state file, the builder's 1920 × 1080 is left as it is.
TEST_F(WindowStateGui, WithoutSavedStateTheWindowKeepsTheSizeItWasBuiltWith) {
  run([&](App&, GtkWebviewWindow& window) {
    GtkWindow* gtk_window = window.gtk_window();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window)); }));
    pump_for(200ms);
    Geometry g = geometry_of(gtk_window);
    EXPECT_EQ(g.width, 1920);
    EXPECT_EQ(g.height, 1080);
  });
}

// The saved size is the page's: a window with a menu bar gets it back whole and saves it again
// unchanged, instead of losing the bar's height at every run.
TEST_F(WindowStateGui, AWindowWithAMenuBarKeepsItsPageSizeAcrossRuns) {
  fs::create_directories(file().parent_path());
  std::ofstream(file()) << R"({"main": {"width": 700, "height": 500, "x": 120, "y": 90, "prev_x": 120, "prev_y": 90,
    "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
  // The web view's allocation is the page's area, which excludes the menu bar.
  auto page_area = [](GtkWebviewWindow& window) {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(window.web_view()), &a);
    return std::pair{a.width, a.height};
  };
  // Round 0 restores the seeded state and saves it on close; round 1 restores what round 0 saved.
  // If the bar's height were taken off at each save, round 1 would see the height shrink below
  // 500.
  for (int round = 0; round < 2; ++round) {
    run(
        [&](App&, GtkWebviewWindow& window) {
          GtkWindow* gtk_window = window.gtk_window();
          ASSERT_NE(window.menu_bar_widget(), nullptr);
          ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window)); }));
          EXPECT_TRUE(pump_until([&] {
            return page_area(window) == std::pair{700, 500};
          })) << "round "
              << round << ": " << page_area(window).first << "x" << page_area(window).second;
          pump_for(200ms);
          gtk_window_close(gtk_window);
          ASSERT_TRUE(pump_until([&] { return window.gtk_window() == nullptr; }));
        },
        true);
    std::ifstream in(file());
    Json saved = Json::parse(in, nullptr, false);
    EXPECT_EQ(saved["main"]["width"], 700) << saved.dump();
    EXPECT_EQ(saved["main"]["height"], 500) << saved.dump();
  }
}

}  // namespace
