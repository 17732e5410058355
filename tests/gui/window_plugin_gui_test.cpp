// The window plug-in from a real page: the program's main window (its menu bar above the page)
// and a second window, asked through the bridge and compared with what GTK itself reports. Under
// Xvfb no window manager carries out a request to maximize a window on screen; GTK applies it at
// once to a window that is not mapped, so the toggle is watched on a hidden window.

#include <gtest/gtest.h>

#include "shell/core/app/app.h"
#include "shell/core/app/webview_window_builder.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "shell/plugins/window/window_plugin.h"
#include "src/context/create_context.h"
#include "src/host/app_port.h"
#include "src/host/setup.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/page_server.h"

namespace {

using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkBackend;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;

// Calls every command given as [name, args] in order and answers {name: answer} (a refusal as
// {error: text}), so that one round of page script reads them all.
std::string invoke_all(const Json& calls) {
  // The calls' JSON is spliced in as an array literal and each invoke is awaited in turn, so
  // commands run in the listed order. A rejection is caught per command and stored as {error: e},
  // so later commands still answer. Answers are keyed by command name, so a command listed twice
  // keeps only its last answer.
  return "const out = {};\n"
         "for (const [name, args] of " +
         calls.dump() +
         ") {\n"
         "  try { out[name] = await window.__PELSOR_IPC__.invoke('plugin:window|' + name, args); }\n"
         "  catch (e) { out[name] = {error: e}; }\n"
         "}\n"
         "return out;";
}

// These build values in the exact shape the plug-in answers with, so whole answers can be compared
// with EXPECT_EQ.
Json position(int x, int y) { return {{"x", x}, {"y", y}}; }
Json size(int width, int height) { return {{"width", width}, {"height", height}}; }

TEST(WindowGui, EveryCommandFromARealPage) {
  PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>page</title><p>page</p>"}});
  ASSERT_TRUE(pelsor::set_app_port(server.port()));
  const std::string home = server.url("localhost", "/");

  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().message;
  Builder builder;
  builder.plugin(window::init()).setup([&](App& app) -> Result<void> {
    if (auto done = pelsor::setup_app(app); !done) return done;
    auto other_window =
        WebviewWindowBuilder(app, "other", *Url::parse(home)).title("Other").inner_size(400, 300).build();
    if (!other_window) return std::unexpected(other_window.error());
    // ASSERT_* may only be used in a function returning void, and setup returns Result<void>. This
    // lambda lets an assertion end the checks early while app.exit(0) below is still reached, so
    // the loop never hangs.
    [&] {
      auto* main = dynamic_cast<GtkWebviewWindow*>(app.get_webview_window("main").get());
      auto* other = dynamic_cast<GtkWebviewWindow*>(other_window->get());
      ASSERT_TRUE(main && other);
      WebKitWebView* view = main->web_view();
      ASSERT_TRUE(wait_for_page(view, home));
      // The second window is hidden, and the test then waits for GTK to report it unmapped.
      // set_visible returning is not taken to mean the unmap has already happened.
      ASSERT_TRUE(other->set_visible(false));
      ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(other->gtk_window())); }));
      // The page's place on screen once the window has its final size.
      ASSERT_TRUE(pump_until([&] {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(view), &a);
        // The expected inner_size below is 1920 × 1080, so the test waits until the web view has
        // actually been given that allocation.
        return a.width == 1920 && a.height == 1080;
      }));
      GdkDisplay* display = gdk_display_get_default();
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      // The pointer is moved to (123, 456), and 100 ms of pumping lets the move be processed
      // before cursor_position is asked for.
      gdk_device_warp(pointer, gdk_display_get_default_screen(display), 123, 456);
      pump_for(100ms);

      // There are 26 distinct names, so 26 answers are expected. The point (1279, 1023.5) lies
      // inside the last pixel row and column of the 1280 × 1024 screen, so it should find the
      // screen. internal_toggle_maximize comes last, so the earlier is_maximized reads the state
      // before any toggle.
      const Json everything = Json::parse(R"([
        ["title", {}], ["inner_size", {}], ["outer_size", {}], ["inner_position", {}], ["outer_position", {}],
        ["scale_factor", {}], ["is_fullscreen", {}], ["is_minimized", {}], ["is_maximized", {}],
        ["is_focused", {}], ["is_decorated", {}], ["is_resizable", {}], ["is_maximizable", {}],
        ["is_minimizable", {}], ["is_closable", {}], ["is_visible", {}], ["is_enabled", {}],
        ["is_always_on_top", {}], ["theme", {}], ["current_monitor", {}], ["primary_monitor", {}],
        ["available_monitors", {}], ["monitor_from_point", {"x": 1279, "y": 1023.5}], ["cursor_position", {}],
        ["get_all_windows", {}], ["internal_toggle_maximize", {}]])");
      auto answers = call_js(view, invoke_all(everything));
      ASSERT_TRUE(answers) << answers.error().message;
      // A refused command still yields an {error} entry, so a count of 26 means every command was
      // answered.
      ASSERT_EQ(answers->size(), 26u) << answers->dump();

      GtkWindow* gtk_main = main->gtk_window();
      // The menu bar's height ties inner to outer geometry. For example, with a 30-pixel bar and
      // the frame at (0, 0), the outer height is 1110 and the inner position is (0, 30).
      const int bar = gtk_widget_get_allocated_height(main->menu_bar_widget());
      ASSERT_GT(bar, 0);
      GdkRectangle frame{};
      // The frame extents include the decorations, so they give the window's outer top-left
      // corner.
      gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(gtk_main)), &frame);
      // There is only one monitor, so the same object is expected for current_monitor,
      // primary_monitor, the single entry of available_monitors, and monitor_from_point.
      const Json screen = {{"name", "screen"},
                           {"size", size(1280, 1024)},
                           {"position", position(0, 0)},
                           {"scaleFactor", 1},
                           {"workArea", {{"position", position(0, 0)}, {"size", size(1280, 1024)}}}};
      const Json expected = {
          {"title", "Vantreck Pelsor"},
          // The page's area: the window without its menu bar.
          {"inner_size", size(1920, 1080)},
          {"outer_size", size(1920, 1080 + bar)},
          {"inner_position", position(frame.x, frame.y + bar)},
          {"outer_position", position(frame.x, frame.y)},
          {"scale_factor", 1},
          {"is_fullscreen", false},
          {"is_minimized", false},
          {"is_maximized", false},
          {"is_focused", static_cast<bool>(gtk_window_is_active(gtk_main))},
          {"is_decorated", true},
          {"is_resizable", true},
          {"is_maximizable", true},
          {"is_minimizable", true},
          {"is_closable", true},
          {"is_visible", true},
          {"is_enabled", true},
          {"is_always_on_top", false},
          {"theme", "light"},
          {"current_monitor", screen},
          {"primary_monitor", screen},
          {"available_monitors", Json::array({screen})},
          {"monitor_from_point", screen},
          {"cursor_position", position(123, 456)},
          {"get_all_windows", Json::array({"main", "other"})},
          {"internal_toggle_maximize", nullptr},
      };
      // Each answer is compared on its own, and the command name is streamed with it so a mismatch
      // names the command.
      for (const auto& [name, value] : expected.items()) EXPECT_EQ((*answers)[name], value) << name;

      // The other window by its label, the toggle where GTK carries it out, and refused arguments.
      auto other_answers = [&](const char* calls) {
        // When the script itself fails, its error text comes back as a JSON string. The comparison
        // then shows the text instead of stopping the test.
        auto got = call_js(view, invoke_all(Json::parse(calls)));
        return got ? *got : Json(got.error().message);
      };
      // The hidden window still reports the title and 400 × 300 size it was built with.
      EXPECT_EQ(other_answers(R"([["title", {"label": "other"}], ["is_visible", {"label": "other"}],
                                  ["inner_size", {"label": "other"}], ["is_maximized", {"label": "other"}]])"),
                Json::parse(R"({"title": "Other", "is_visible": false, "inner_size": {"width": 400, "height": 300},
                                "is_maximized": false})"));
      // The same list is sent twice: the first toggle maximizes the window and the second restores
      // it. Each time, is_maximized and GTK's own state must agree.
      const char* toggle =
          R"([["internal_toggle_maximize", {"label": "other"}], ["is_maximized", {"label": "other"}]])";
      EXPECT_EQ(other_answers(toggle), Json::parse(R"({"internal_toggle_maximize": null, "is_maximized": true})"));
      EXPECT_TRUE(gtk_window_is_maximized(other->gtk_window()));
      EXPECT_EQ(other_answers(toggle), Json::parse(R"({"internal_toggle_maximize": null, "is_maximized": false})"));
      EXPECT_FALSE(gtk_window_is_maximized(other->gtk_window()));
      // Once the window is not resizable, it is reported as not maximizable either. The toggle
      // still answers null but leaves the window unmaximized.
      gtk_window_set_resizable(other->gtk_window(), FALSE);
      EXPECT_EQ(other_answers(R"([["is_resizable", {"label": "other"}], ["is_maximizable", {"label": "other"}],
                                  ["internal_toggle_maximize", {"label": "other"}], ["is_maximized", {"label": "other"}]])"),
                Json::parse(R"({"is_resizable": false, "is_maximizable": false, "internal_toggle_maximize": null,
                                "is_maximized": false})"));
      EXPECT_FALSE(gtk_window_is_maximized(other->gtk_window()));

      // Three refusals are tested: an unknown label, a label of the wrong type, and a coordinate
      // of the wrong type. Each becomes its own {error} entry.
      EXPECT_EQ(other_answers(R"([["title", {"label": "ghost"}], ["is_visible", {"label": 7}],
                                  ["monitor_from_point", {"x": "1", "y": 2}]])"),
                Json::parse(R"({"title": {"error": "there is no window with the label `ghost`"},
                  "is_visible": {"error": "invalid args `label` for command `is_visible`: type must be string, but is number"},
                  "monitor_from_point": {"error":
                    "invalid args `x` for command `monitor_from_point`: type must be number, but is string"}})"));
      // Columns run 0 to 1279, so x = 1280 lies just beyond the screen and no monitor is found.
      EXPECT_EQ(other_answers(R"([["monitor_from_point", {"x": 1280, "y": 0}]])"),
                Json::parse(R"({"monitor_from_point": null})"))
          << "beside the screen";

      // The theme follows GTK's settings.
      GtkSettings* settings = gtk_settings_get_default();
      // The dark-theme preference alone turns the answer to dark.
      g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
      EXPECT_EQ(other_answers(R"([["theme", {}]])"), Json::parse(R"({"theme": "dark"})"));
      // With the preference off, a dark theme name alone still gives dark. The next step restores
      // the plain name and expects light again.
      g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita-dark", nullptr);
      EXPECT_EQ(other_answers(R"([["theme", {"label": "other"}]])"), Json::parse(R"({"theme": "dark"})"));
      g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
      EXPECT_EQ(other_answers(R"([["theme", {}]])"), Json::parse(R"({"theme": "light"})"));
    }();
    // This is reached even after a failed assertion inside the lambda above, so the application
    // always stops.
    app.exit(0);
    return {};
  });
  auto app = std::move(builder).build(pelsor::create_context(), std::move(*backend));
  ASSERT_TRUE(app) << app.error().message;
  // The exit code passed to app.exit(0) comes back from run_return.
  EXPECT_EQ((*app)->run_return(nullptr), 0);
}

}  // namespace
