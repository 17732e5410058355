// The setup step on the real GTK/WebKitGTK backend: the main window as the page and the user see
// it, its menu bar driven from the keyboard, and its new-window rule.

#include <gtest/gtest.h>

#include "shell/core/app/app.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "src/context/create_context.h"
#include "src/host/app_port.h"
#include "src/host/setup.h"
#include "src/host/user_agent.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/page_server.h"

namespace {

using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkBackend;
using linux_gtk::GtkWebviewWindow;

TEST(HostGui, TheMainWindowItsMenuBarAndItsNewWindowRule) {
  // The loopback server's stand-in: the setup step opens whatever answers on the port cell's port.
  PageServer server({{"/", "<!doctype html><title>first</title><p>first</p>"},
                     {"/second", "<!doctype html><title>second</title><p>second</p>"}});
  ASSERT_TRUE(pelsor::set_app_port(server.port()));
  const std::string home = server.url("localhost", "/");
  const std::string second = server.url("localhost", "/second");
  ASSERT_EQ(home, "http://localhost:" + std::to_string(server.port()) + "/");

  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().message;
  Builder builder;
  builder.setup([&](App& app) -> Result<void> {
    if (auto done = pelsor::setup_app(app); !done) return done;
    [&] {
      auto* window = dynamic_cast<GtkWebviewWindow*>(app.get_webview_window("main").get());
      ASSERT_NE(window, nullptr);
      WebKitWebView* view = window->web_view();
      ASSERT_TRUE(wait_for_page(view, home));

      EXPECT_EQ(std::string(gtk_window_get_title(window->gtk_window())), "Vantreck Pelsor");
      // The page gets the whole inner size; the menu bar above it adds to the window's height.
      auto page_area = [&] {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(view), &a);
        return std::pair{a.width, a.height};
      };
      EXPECT_TRUE(pump_until([&] {
        return page_area() == std::pair{1920, 1080};
      })) << page_area().first
          << "x" << page_area().second;
      int width = 0, height = 0;
      gtk_window_get_size(window->gtk_window(), &width, &height);
      EXPECT_EQ(width, 1920);
      ASSERT_NE(window->menu_bar_widget(), nullptr);
      EXPECT_EQ(height, 1080 + gtk_widget_get_allocated_height(window->menu_bar_widget()));
      auto reported = window->geometry();
      ASSERT_TRUE(reported);
      EXPECT_EQ(reported->inner_size.width, 1920);
      EXPECT_EQ(reported->inner_size.height, 1080);
      EXPECT_EQ(*call_js(view, "return navigator.userAgent;"),
                pelsor::user_agent(pelsor::k_version_text, pelsor::os_version()));

      GtkWidget* bar = window->menu_bar_widget();
      ASSERT_NE(bar, nullptr);
      EXPECT_EQ(shown_items(bar), (std::vector<std::string>{"Help", "View", "Navigation", "Developer"}));
      EXPECT_EQ(shown_items(submenu_of(bar, 0)),
                (std::vector<std::string>{"Check for Updates", "Getting Started", "Frequently Asked Questions"}));
      EXPECT_EQ(shown_items(submenu_of(bar, 1)), (std::vector<std::string>{"Reload|Ctrl+R"}));
      EXPECT_EQ(shown_items(submenu_of(bar, 2)), (std::vector<std::string>{"Back|Ctrl+[", "Forward|Ctrl+]"}));
      EXPECT_EQ(shown_items(submenu_of(bar, 3)), (std::vector<std::string>{"Open Web Inspector|F12"}));

      // The shortcuts, pressed as a user would: history, reload, inspector. The home address is a
      // prefix of the second one, so arrival is checked on the whole address.
      auto at = [&](const std::string& url) {
        return pump_until([&] { return webkit_web_view_get_uri(view) == url; }) && wait_for_page(view, url);
      };
      GtkWidget* toplevel = GTK_WIDGET(window->gtk_window());
      // The page may go before the script's answer comes back; its arrival is checked instead.
      (void)call_js(view, "location.href = '/second'; return 0;");
      ASSERT_TRUE(at(second));
      press_keys(toplevel, "ctrl+bracketleft");
      EXPECT_TRUE(at(home)) << "Back";
      press_keys(toplevel, "ctrl+bracketright");
      EXPECT_TRUE(at(second)) << "Forward";
      press_keys(toplevel, "ctrl+bracketright");  // nothing later in the history: the page stays
      run_js(view, "window.mark = 1; return 0;");
      press_keys(toplevel, "ctrl+r");
      EXPECT_TRUE(pump_until([&] {
        auto mark = call_js(view, "return typeof window.mark;", 1s);
        return mark && *mark == "undefined";
      })) << "Reload";
      EXPECT_EQ(*call_js(view, "return location.href;"), second);
      press_keys(toplevel, "F12");
      EXPECT_TRUE(pump_until([&] { return window->is_devtools_open(); })) << "the inspector opens";
      press_keys(toplevel, "F12");
      EXPECT_TRUE(pump_until([&] { return !window->is_devtools_open(); })) << "the inspector closes";

      // New windows: only the sign-in host gets one.
      for (const char* refused : {"https://idmsa.appleid.apple.com/", "https://evilappleid.apple.com/",
                                  "https://appleid.apple.com.example.net/", "about:blank"}) {
        run_js(view, std::string("window.open('") + refused + "'); return 0;");
      }
      pump_for(500ms);
      EXPECT_EQ(popups(view), 0);
      run_js(view, "window.open('https://appleid.apple.com/auth/authorize?x=1'); return 0;");
      EXPECT_TRUE(pump_until([&] { return popups(view) == 1; })) << "the sign-in page opens";
      EXPECT_EQ(*call_js(view, "return location.href;"), second) << "the requesting page stays";
    }();
    app.exit(0);
    return {};
  });
  auto app = std::move(builder).build(pelsor::create_context(), std::move(*backend));
  ASSERT_TRUE(app) << app.error().message;
  EXPECT_EQ((*app)->run_return(nullptr), 0);
}

}  // namespace
