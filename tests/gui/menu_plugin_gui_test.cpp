// Menus that a real page builds with the menu commands, under the program's own access tables:
// shown as the window's menu bar and changed while shown (read from the GTK widgets), chosen with
// the mouse's action and with the accelerator, and popped up as a context menu.

#include <gtest/gtest.h>

#include <map>

#include "shell/core/app/app_menu.h"
#include "shell/plugins/menu/menu_plugin.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/main_page.h"
#include "tests/gui/page_server.h"

namespace {

using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkBackend;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;

// Returns the item at `index` in a menu shell; the list is freed, but the widget stays owned by
// its shell.
GtkWidget* child_at(GtkWidget* shell, int index) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  auto* widget = GTK_WIDGET(g_list_nth_data(children, static_cast<guint>(index)));
  g_list_free(children);
  return widget;
}

// The page's clicks so far: the messages its channels received.
Json clicks(WebKitWebView* view) {
  // A failed call comes back as its message in a JSON string, so a failing comparison shows why.
  auto answer = call_js(view, "return window.clicks;");
  return answer ? *answer : Json(answer.error().message);
}

TEST(MenuGui, APageBuildsAWindowMenuChangesItWhileShownAndHearsItsClicks) {
  // One page is served at "/", and the test opens it on localhost.
  PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>menus</title><p>menus</p>"}});
  const std::string url = server.url("localhost", "/");

  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().message;
  // Kept before the backend moves into run_main_page, so that later steps can ask which popup
  // menus are open.
  GtkBackend* gtk = backend->get();
  // Ids seen by the native menu-event handler, to compare with what the page's channel received.
  std::vector<std::string> native;
  Builder builder;
  builder.plugin(menus::init());
  run_main_page(std::move(builder), std::move(*backend), url, [&](App& app, GtkWebviewWindow& gtk_window) {
    // Registered inside the body, once the app exists.
    on_menu_event(app, [&](App&, const MenuEvent& event) { native.push_back(event.id); });
    WebKitWebView* view = gtk_window.web_view();
    // Both items share one channel that pushes each clicked id into window.clicks. The resource
    // ids are kept in window.rids for the later scripts.
    auto built = call_js(view, R"(
      const invoke = window.__PELSOR_IPC__.invoke;
      window.clicks = [];
      const channel = new window.__PELSOR_IPC__.Channel(id => window.clicks.push(id));
      const [wrap] = await invoke('plugin:menu|new', {kind: 'Check', handler: channel,
          options: {id: 'wrap', text: 'Wrap Lines', accelerator: 'Ctrl+Shift+Y'}});
      const [zoom] = await invoke('plugin:menu|new', {kind: 'MenuItem', handler: channel,
          options: {id: 'zoom', text: 'Zoom'}});
      const [view] = await invoke('plugin:menu|new', {kind: 'Submenu', options: {text: 'View',
          items: [{rid: wrap, kind: 'Check'}, {rid: zoom, kind: 'MenuItem'}]}});
      const [menu] = await invoke('plugin:menu|new', {kind: 'Menu', options: {items: [{rid: view, kind: 'Submenu'}]}});
      window.rids = {wrap, zoom, view, menu};
      return await invoke('plugin:menu|set_as_window_menu', {rid: menu, kind: 'Menu'});)");
    ASSERT_TRUE(built) << built.error().message;
    // set_as_window_menu answers nothing, which call_js gives back as JSON null.
    EXPECT_EQ(*built, nullptr);

    GtkWidget* bar = gtk_window.menu_bar_widget();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(shown_items(bar), (std::vector<std::string>{"View"}));
    GtkWidget* menu = submenu_of(bar, 0);
    // The expected accelerator text comes from GTK itself, through the same call shown_items uses,
    // so the check does not depend on how GTK spells keys.
    char* accel = gtk_accelerator_get_label(GDK_KEY_y, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    EXPECT_EQ(shown_items(menu), (std::vector<std::string>{"Wrap Lines|" + std::string(accel), "Zoom"}));
    g_free(accel);
    // Kept so later steps can prove that changes update these widgets rather than replace them.
    GtkWidget* wrap = child_at(menu, 0);
    GtkWidget* zoom = child_at(menu, 1);
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(wrap));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(wrap)));

    // Changed while shown: the same widgets show the new state at once.
    auto changed = call_js(view, R"(
      const invoke = window.__PELSOR_IPC__.invoke;
      const {wrap, zoom} = window.rids;
      await invoke('plugin:menu|set_text', {rid: wrap, kind: 'Check', text: 'Wrap'});
      await invoke('plugin:menu|set_checked', {rid: wrap, kind: 'Check', checked: true});
      await invoke('plugin:menu|set_enabled', {rid: zoom, kind: 'MenuItem', enabled: false});
      return {wrapChecked: await invoke('plugin:menu|is_checked', {rid: wrap, kind: 'Check'}),
              zoomEnabled: await invoke('plugin:menu|is_enabled', {rid: zoom, kind: 'MenuItem'})};)");
    ASSERT_TRUE(changed) << changed.error().message;
    // is_checked and is_enabled answer from the plugin, and the widgets are checked against the
    // same state below.
    expect_members(*changed, {{"wrapChecked", true}, {"zoomEnabled", false}});
    EXPECT_EQ(child_at(menu, 0), wrap);
    EXPECT_EQ(std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(wrap))), "Wrap");
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(wrap)));
    EXPECT_FALSE(gtk_widget_get_sensitive(zoom));
    EXPECT_EQ(clicks(view), Json::array()) << "setting the mark is no click";

    // Chosen: the item's widget is activated, then its accelerator is pressed.
    gtk_menu_item_activate(GTK_MENU_ITEM(wrap));
    EXPECT_TRUE(pump_until([&] { return clicks(view).size() == 1; }));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(wrap)));
    // Pressed through xdotool, so the window's accelerator group handles it as it would a user's
    // key.
    press_keys(GTK_WIDGET(gtk_window.gtk_window()), "ctrl+shift+y");
    EXPECT_TRUE(pump_until([&] { return clicks(view).size() == 2; }));
    EXPECT_EQ(clicks(view), Json::array({"wrap", "wrap"}));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(wrap)));
    // The native handler hears the same two choices as the page.
    EXPECT_EQ(native, (std::vector<std::string>{"wrap", "wrap"}));
    // The plugin's own state follows the toggles made through GTK.
    auto checked = call_js(view,
                           "return await window.__PELSOR_IPC__.invoke('plugin:menu|is_checked', "
                           "{rid: window.rids.wrap, kind: 'Check'});");
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(*checked, true);

    // Entries added while shown appear too.
    auto added = call_js(view, R"(
      const invoke = window.__PELSOR_IPC__.invoke;
      const [help] = await invoke('plugin:menu|new', {kind: 'Submenu', options: {text: 'Extra'}});
      return await invoke('plugin:menu|append', {rid: window.rids.menu, kind: 'Menu', items: [{rid: help, kind: 'Submenu'}]});)");
    ASSERT_TRUE(added) << added.error().message;
    // The bar is read again, and the appended submenu shows after View.
    EXPECT_EQ(shown_items(gtk_window.menu_bar_widget()), (std::vector<std::string>{"View", "Extra"}));

    // A context menu over the page, chosen.
    auto popped = call_js(view, R"(
      const invoke = window.__PELSOR_IPC__.invoke;
      const channel = new window.__PELSOR_IPC__.Channel(id => window.clicks.push('context:' + id));
      const [define] = await invoke('plugin:menu|new', {kind: 'MenuItem', handler: channel,
          options: {id: 'define', text: 'Define'}});
      const [menu] = await invoke('plugin:menu|new', {kind: 'Menu', options: {items: [{rid: define, kind: 'MenuItem'}]}});
      return await invoke('plugin:menu|popup', {rid: menu, kind: 'Menu', at: {x: 30, y: 40}});)");
    ASSERT_TRUE(popped) << popped.error().message;
    // The popup opened at (30, 40) is the only open one, and it is shown.
    auto open = gtk->open_popups();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(gtk_widget_get_visible(open[0]));
    EXPECT_EQ(shown_items(open[0]), (std::vector<std::string>{"Define"}));
    // Choosing its only item reaches the second channel, whose clicks carry a "context:" prefix,
    // as the third entry.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(open[0]), child_at(open[0], 0), TRUE);
    EXPECT_TRUE(pump_until([&] { return clicks(view).size() == 3; }));
    EXPECT_EQ(clicks(view)[2], "context:define");
    // After the choice the popup closes again.
    EXPECT_TRUE(pump_until([&] { return gtk->open_popups().empty(); }));

    // A refused argument changes nothing.
    auto refused = call_js(view, R"(
      try {
        await window.__PELSOR_IPC__.invoke('plugin:menu|set_accelerator',
            {rid: window.rids.wrap, kind: 'Check', accelerator: 'Ctrl+Banana'});
        return 'accepted';
      } catch (e) { return e; })");
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(*refused,
              "invalid args `accelerator` for command `set_accelerator`: invalid accelerator "
              "`Ctrl+Banana`: unknown key `Banana`");
  });
}

}  // namespace
