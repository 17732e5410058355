// Tray icons that a real page makes with the tray commands, under the program's own access tables,
// seen as a tray host sees them: the test owns the session bus's StatusNotifierWatcher, hears the
// item register, reads its properties and its exported menu over D-Bus, clicks a menu item as a
// host does, and sees the item leave the bus when the page removes it.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/app/app_menu.h"
#include "shell/plugins/menu/menu_plugin.h"
#include "shell/plugins/tray/tray_plugin.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/main_page.h"
#include "tests/gui/page_server.h"
#include "tests/support/scoped_env.h"

namespace {

namespace stdfs = std::filesystem;
using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;

// The interface name a host asks for in the standard Properties.GetAll call. properties() passes
// it, so only that interface's values come back.
constexpr const char* k_item_interface = "org.kde.StatusNotifierItem";

// Introspection data for the watcher object the host exports: two register methods and three
// read-only properties. The constructor parses it and registers only its first interface, so
// on_call and on_get are asked about exactly these members.
constexpr const char* k_watcher_xml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// A tray host's side of the bus, on a connection of its own: it owns the watcher's name, records
// the items that register and asks them what they show.
class TrayHost {
 public:
  // Opens a connection of its own instead of taking the process's shared session connection. The
  // watcher name and the host's calls therefore come from a bus name other than the item's. The
  // test relies on this when it compares the registering sender with the shared connection's
  // unique name.
  TrayHost() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      // MESSAGE_BUS_CONNECTION makes GIO say Hello to the bus and get a unique name. Without that,
      // the connection could neither own the watcher name nor be told who sent a call.
      connection_ =
          g_dbus_connection_new_for_address_sync(address,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, &error);
      g_free(address);
    }
    // Without a bus a failure is recorded, but the object stays usable: connection_ stays null,
    // owned() never turns true, and the destructor skips its cleanup.
    if (!connection_) {
      ADD_FAILURE() << "no session bus: " << (error ? error->message : "");
      if (error) g_error_free(error);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_watcher_xml, nullptr);
    // There is no property setter, since all three properties are read-only.
    static const GDBusInterfaceVTable vtable{&TrayHost::on_call, &TrayHost::on_get, nullptr, {}};
    // `this` is the user data the handlers get, so the host must stay at one address while it is
    // registered. object_ is kept for unregistering.
    object_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Owning the name completes later: owned_ turns true only in the acquired callback, which runs
    // from the event loop. That is why the test pumps until owned() before it makes a tray item.
    // The lost-name callback is null, so a failure to get the name shows only as owned() staying
    // false.
    owner_ = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<TrayHost*>(self)->owned_ = true; }, nullptr,
        this, nullptr);
  }
  // Undoes the constructor in reverse: it gives up the name, removes the object, then drops the
  // connection.
  ~TrayHost() {
    if (!connection_) return;
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, object_);
    g_object_unref(connection_);
  }

  bool owned() const { return owned_; }
  // The items registered so far: the sender's bus name and the path it gave.
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

  // Calls a method and waits for its answer on the event loop (the item answers from there).
  Result<GVariant*> call(const std::string& name, const std::string& path, const char* interface, const char* method,
                         GVariant* args, const GVariantType* reply_type) {
    // Pending is shared with the reply callback. If pump_until gives up, call() returns while the
    // callback may still run later, and the heap-held shared_ptr keeps Pending alive until then.
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    };
    auto pending = std::make_shared<Pending>();
    // This holder is freed only by the callback, which GIO runs exactly once: on a reply, an error
    // or the 5000 ms timeout.
    auto* holder = new std::shared_ptr<Pending>(pending);
    // With a reply type given, GIO turns an answer of another type into an error. A null type
    // accepts any reply.
    g_dbus_connection_call(
        connection_, name.c_str(), path.c_str(), interface, method, args, reply_type, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* held = static_cast<std::shared_ptr<Pending>*>(data);
          GError* error = nullptr;
          (*held)->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error) {
            (*held)->error = error->message;
            g_error_free(error);
          }
          (*held)->done = true;
          delete held;
        },
        holder);
    if (!pump_until([&] { return pending->done; })) return fail("no answer to " + std::string(method));
    // A failed call is returned as the D-Bus error's message, for example an unknown object after
    // the item is removed.
    if (!pending->reply) return fail(pending->error);
    // The caller owns the reply and must unref it, as properties(), menu_entries() and the test's
    // click do.
    return pending->reply;
  }

  // The item's properties whose values are texts (strings and object paths).
  Result<std::map<std::string, std::string>> properties(const std::string& name, const std::string& path) {
    auto reply = call(name, path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", k_item_interface),
                      G_VARIANT_TYPE("(a{sv})"));
    if (!reply) return std::unexpected(reply.error());
    std::map<std::string, std::string> out;
    GVariantIter* iter = nullptr;
    g_variant_get(*reply, "(a{sv})", &iter);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // g_variant_iter_loop frees the previous key and value each round, so nothing is unref'd
    // inside the loop. Values of other types (integers, pixmaps, the tooltip structure) are
    // dropped, so only text properties such as Status = "Active" reach the test.
    while (g_variant_iter_loop(iter, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
          g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
        out[key] = g_variant_get_string(value, nullptr);
      }
    }
    g_variant_iter_free(iter);
    // The reply is released only after each borrowed string has been copied into `out`.
    g_variant_unref(*reply);
    return out;
  }

 private:
  // Only RegisterStatusNotifierItem is recorded, with the caller's unique bus name as sender and
  // its argument as given. Registrations are kept in arrival order, duplicates included.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<TrayHost*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      self->items_.emplace_back(sender, service);
    }
    // Every method, recorded or not, gets an empty reply, so no caller waits for its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // Any property other than the two fixed ones falls through to the item list, which serves
  // RegisteredStatusNotifierItems. Each entry joins sender and path, e.g. ":1.42" and
  // "/StatusNotifierItem" give ":1.42/StatusNotifierItem".
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
    auto* self = static_cast<TrayHost*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& [sender, path] : self->items_) g_variant_builder_add(&builder, "s", (sender + path).c_str());
    return g_variant_builder_end(&builder);
  }

  GDBusConnection* connection_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  // Appended only by on_call, which runs from the event loop that pump_until drives.
  std::vector<std::pair<std::string, std::string>> items_;
};

// The menu an item exports, as a host reads it: each entry's dbusmenu id and label, in order.
std::vector<std::pair<int, std::string>> menu_entries(TrayHost& host, const std::string& name,
                                                      const std::string& path) {
  std::vector<std::pair<int, std::string>> out;
  // Parent 0 is the root and depth -1 asks for all levels. The empty property list asks for every
  // property. Only the root's direct children are read below, so entries of submenus are not
  // listed.
  auto reply =
      host.call(name, path, "com.canonical.dbusmenu", "GetLayout",
                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (!reply) {
    ADD_FAILURE() << reply.error().message;
    return out;
  }
  // The reply is (revision, layout). Child 2 of the layout is its array of children, each a
  // variant boxing another (id, properties, children).
  GVariant* layout = g_variant_get_child_value(*reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    properties = g_variant_get_child_value(child, 1);
    const gchar* label = "";
    // An entry without a label keeps "". The borrowed label is copied into `out` before
    // `properties` is released.
    g_variant_lookup(properties, "label", "&s", &label);
    out.emplace_back(id, label);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(*reply);
  return out;
}

// A PNG image of 16 × 16 pixels in one colour, as the byte values a page sends.
std::string png_array(guint32 rgba) {
  // With alpha and 8 bits per sample, gdk_pixbuf_fill takes 0xRRGGBBAA. For example, 0xff0000ff
  // fills every pixel opaque red.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* buffer = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
  Json bytes = Json::array();
  // Each byte is cast to uint8_t so values above 127 come out as 128 to 255, not as negative
  // chars. The dump is a JSON array of numbers that the test splices into the page script as the
  // icon.
  for (gsize i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(buffer[i]));
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes.dump();
}

// The colour of the icon file the item names, read as a host reads it; 0 when there is none.
guint32 icon_colour(const std::map<std::string, std::string>& properties) {
  // Builds the file path a host would use, IconThemePath / IconName + ".png". It answers 0 when
  // either property is missing or the file no longer loads, which is how the test sees an icon
  // file go.
  auto folder = properties.find("IconThemePath");
  auto name = properties.find("IconName");
  if (folder == properties.end() || name == properties.end()) return 0;
  const stdfs::path file = stdfs::path(folder->second) / (name->second + ".png");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!pixbuf) return 0;
  const guchar* pixel = gdk_pixbuf_get_pixels(pixbuf);
  // Packs the first pixel's R, G, B and A bytes in the layout png_array takes. A file from
  // png_array(0x00ff00ff) therefore reads back 0x00ff00ff, and one pixel is enough because the
  // image has one colour.
  guint32 colour = guint32(pixel[0]) << 24 | guint32(pixel[1]) << 16 | guint32(pixel[2]) << 8 | pixel[3];
  g_object_unref(pixbuf);
  return colour;
}

Json clicks(WebKitWebView* view) {
  auto answer = call_js(view, "return window.clicks;");
  // If the script fails, the error message comes back as a JSON string, so comparisons fail and
  // show it instead of throwing.
  return answer ? *answer : Json(answer.error().message);
}

TEST(TrayGui, APageShowsATrayItemOnTheBusChangesItHearsItsMenuAndRemovesIt) {
  TempDir home("tray-gui");
  Env env;
  // The temporary XDG folders receive the plugin's icon files; the test later expects
  // IconThemePath under this cache folder.
  env.set("XDG_CACHE_HOME", (home.path / "cache").string())
      .set("XDG_DATA_HOME", (home.path / "data").string())
      .set("XDG_CONFIG_HOME", (home.path / "config").string());
  PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>tray</title><p>tray</p>"}});
  const std::string url = server.url("localhost", "/");

  std::vector<std::string> native;
  Builder builder;
  // The menu plugin is needed too, because the tray item's menu is made with its commands.
  builder.plugin(menus::init()).plugin(tray::init());
  run_main_page(std::move(builder), url, [&](App& app, GtkWebviewWindow& main) {
    // Records the id of each menu event the app hears, to compare with what the page's channel
    // received.
    on_menu_event(app, [&](App&, const MenuEvent& event) { native.push_back(event.id); });
    WebKitWebView* view = main.web_view();
    TrayHost host;
    // The tray item is made only after the host owns the watcher name, so the registration the
    // test waits for below can reach this host.
    ASSERT_TRUE(pump_until([&] { return host.owned(); }));
    auto made = call_js(view, "const icon = " + png_array(0xff0000ff) + R"(;
      const invoke = window.__PELSOR_IPC__.invoke;
      window.clicks = [];
      const channel = new window.__PELSOR_IPC__.Channel(id => window.clicks.push(id));
      const [open] = await invoke('plugin:menu|new', {kind: 'MenuItem', handler: channel,
          options: {id: 'open', text: 'Open'}});
      const [menu] = await invoke('plugin:menu|new', {kind: 'Menu', options: {items: [{rid: open, kind: 'MenuItem'}]}});
      const [rid, id] = await invoke('plugin:tray|new', {id: 'reader', icon, tooltip: 'Pelsor', title: '3 new', menu});
      window.rids = {open, rid};
      return id;)");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, "reader");

    // Registration arrives through the event loop, so the test pumps until the host has heard it.
    ASSERT_TRUE(pump_until([&] { return !host.items().empty(); })) << "the item registers with the watcher";
    ASSERT_EQ(host.items().size(), 1u);
    const auto [name, path] = host.items()[0];
    // The item lives on the process's shared session connection, whose unique name must be the
    // registering sender.
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    EXPECT_EQ(name, g_dbus_connection_get_unique_name(own));
    g_object_unref(own);
    auto shown = host.properties(name, path);
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_EQ((*shown)["Id"], "io_vantreck_pelsor_tray_1");
    EXPECT_EQ((*shown)["Status"], "Active");
    EXPECT_EQ((*shown)["Title"], "3 new");
    EXPECT_EQ((*shown)["XAyatanaLabel"], "3 new");
    EXPECT_EQ((*shown)["IconAccessibleDesc"], "Pelsor");
    EXPECT_EQ((*shown)["IconThemePath"], (home.path / "cache/io.vantreck.pelsor/tray-icons").string());
    EXPECT_EQ(icon_colour(*shown), 0xff0000ffu);
    // The Menu property is an object path, which properties() keeps as text.
    const std::string menu_path = (*shown)["Menu"];

    // The host clicks the menu's item: the page and the native handlers hear it.
    auto entries = menu_entries(host, name, menu_path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second, "Open");
    // Event takes the entry id, the event name, a data variant (here int32 0) and a timestamp. No
    // reply type is given, but the empty reply still has to be unref'd.
    auto clicked = host.call(name, menu_path, "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", entries[0].first, "clicked", g_variant_new_int32(0), 0u), nullptr);
    ASSERT_TRUE(clicked) << clicked.error().message;
    g_variant_unref(*clicked);
    // The click reaches the page's channel through the event loop, so the test pumps until one
    // click is recorded.
    EXPECT_TRUE(pump_until([&] { return clicks(view).size() == 1; }));
    EXPECT_EQ(clicks(view), Json::array({"open"}));
    EXPECT_EQ(native, (std::vector<std::string>{"open"}));

    // Changed from the page: the host reads the new state.
    auto changed = call_js(view, "const icon = " + png_array(0x00ff00ff) + R"(;
      const invoke = window.__PELSOR_IPC__.invoke;
      const {open, rid} = window.rids;
      await invoke('plugin:menu|set_text', {rid: open, kind: 'MenuItem', text: 'Open Library'});
      await invoke('plugin:tray|set_title', {rid, title: '4 new'});
      await invoke('plugin:tray|set_tooltip', {rid, tooltip: 'Pelsor: 4 new'});
      await invoke('plugin:tray|set_icon', {rid, icon});
      return await invoke('plugin:tray|set_visible', {rid, visible: false});)");
    ASSERT_TRUE(changed) << changed.error().message;
    auto now = host.properties(name, path);
    ASSERT_TRUE(now) << now.error().message;
    EXPECT_EQ((*now)["Title"], "4 new");
    EXPECT_EQ((*now)["IconAccessibleDesc"], "Pelsor: 4 new");
    // set_visible false, the last change, shows as Status "Passive".
    EXPECT_EQ((*now)["Status"], "Passive");
    EXPECT_NE((*now)["IconName"], (*shown)["IconName"]) << "a new icon has a new name";
    EXPECT_EQ(icon_colour(*now), 0x00ff00ffu);
    // `shown` still names the first icon file, so icon_colour turns 0 once that file is deleted.
    EXPECT_TRUE(pump_until([&] { return icon_colour(*shown) == 0; })) << "the old icon file goes";
    // The layout is read again on each round until the new label shows.
    EXPECT_TRUE(pump_until([&] {
      auto shown_entries = menu_entries(host, name, menu_path);
      return shown_entries.size() == 1 && shown_entries[0].second == "Open Library";
    }));

    // Refused arguments answer the page and change nothing.
    auto refused = call_js(view, k_page_call + R"(
      const {rid} = window.rids;
      return {
        tempDirOutside: await call('plugin:tray|set_temp_dir_path', {rid, path: '/tmp/icons'}),
        iconNoImage: await call('plugin:tray|set_icon', {rid, icon: [1, 2, 3]}),
        unknownRid: await call('plugin:tray|set_title', {rid: 4000, title: 'x'}),
        removeUnknownId: await call('plugin:tray|remove_by_id', {id: 'nobody'}),
        getUnknownId: await call('plugin:tray|get_by_id', {id: 'nobody'}),
      };)");
    ASSERT_TRUE(refused) << refused.error().message;
    // Only the start of the image error is fixed here, so it is checked by prefix and removed
    // before the exact comparison of the rest.
    Json& icon_refused = (*refused)["iconNoImage"];
    EXPECT_EQ(icon_refused["ok"], false);
    EXPECT_TRUE(icon_refused.value("error", "").starts_with("the icon is no image that can be shown: "))
        << icon_refused;
    refused->erase("iconNoImage");
    expect_members(
        *refused,
        {
            {"tempDirOutside",
             error("the folder for tray icon files must be inside the application's own folders: /tmp/icons")},
            {"unknownRid", error("The resource id 4000 is invalid.")},
            {"removeUnknownId", error("there is no tray icon with the id `nobody`")},
            {"getUnknownId", ok(nullptr)},
        });
    auto same = host.properties(name, path);
    ASSERT_TRUE(same) << same.error().message;
    // An unchanged IconName shows that the refused set_icon left the item as it was.
    EXPECT_EQ((*same)["IconName"], (*now)["IconName"]);

    // Removed: the item leaves the bus.
    auto removed =
        call_js(view, "return await window.__PELSOR_IPC__.invoke('plugin:tray|remove_by_id', {id: 'reader'});");
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, nullptr);
    // Once removed, the item's object no longer answers, so the call fails.
    auto gone = host.properties(name, path);
    EXPECT_FALSE(gone) << "the item still answers";
    // `now` names the second icon file, which must also be deleted.
    EXPECT_TRUE(pump_until([&] { return icon_colour(*now) == 0; })) << "its icon file goes";
  });
}

}  // namespace
