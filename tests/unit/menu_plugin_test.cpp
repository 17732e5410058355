// The menu plug-in's commands as a page of the program sends them (through the program's own
// access grants), with menus shown and chosen on the recording backend.

#include <gtest/gtest.h>

#include "shell/core/app/app.h"
#include "shell/core/app/app_menu.h"
#include "shell/plugins/menu/menu_plugin.h"
#include "tests/support/menu_page_fixture.h"

namespace {

using shell::MenuItem;
using shell::Submenu;
using Json = nlohmann::json;

// Starts an application with only the menu plug-in, so short command names go to plugin:menu.
class MenuCommands : public pelsor::testing::MenuPageFixture {
 protected:
  void SetUp() override {
    shell::Builder builder;
    builder.plugin(shell::menus::init());
    start(std::move(builder), "menu");
  }

  // {rid, kind} of what `new` made.
  Json make(const std::string& kind, Json options, std::optional<std::uint64_t> channel = std::nullopt) {
    // options is always present in new's arguments; kind decides how they are read.
    Json args{{"kind", kind}, {"options", std::move(options)}};
    // A handler is given as "__CHANNEL__:<id>". Choices of the item then arrive as messages on
    // that channel, as the tests below check.
    if (channel) args["handler"] = "__CHANNEL__:" + std::to_string(*channel);
    // new answers [rid, id]. The returned {rid, kind} is the reference shape that other commands
    // take to name a menu resource.
    Json answer = ok("new", args);
    return {{"rid", answer[0]}, {"kind", kind}};
  }
  // Looks the reference up as type T in the main page's resource table; a miss is recorded as a
  // failure and gives null.
  template <class T>
  std::shared_ptr<T> resource(const Json& ref) {
    auto found = app_->resources("main")->get<T>(ref["rid"].get<shell::ResourceId>());
    EXPECT_TRUE(found);
    return found ? *found : nullptr;
  }
  // The channel messages that reached the main page, as {channel, value}.
  std::vector<std::pair<std::uint64_t, Json>> clicks() {
    // The predicate never holds, so the backend is pumped for the full 20 ms, letting queued
    // channel messages be delivered before they are read.
    backend_->pump_until([] { return false; }, std::chrono::milliseconds(20));
    std::vector<std::pair<std::uint64_t, Json>> out;
    // A message without a value is reported as null.
    for (const auto& message : backend_->channel_messages())
      out.emplace_back(message.channel, message.value.value_or(nullptr));
    return out;
  }
};

// Each entry is a shared pointer to some item type; a separator shows an empty label, as the first
// test expects.
std::vector<std::string> labels(const shell::MenuContainer& container) {
  std::vector<std::string> out;
  for (const auto& entry : container.items()) {
    std::visit([&](const auto& e) { out.push_back(e->label()); }, entry);
  }
  return out;
}

TEST_F(MenuCommands, AWindowMenuBuiltFromOptionsIsShownChangedAndChosen) {
  // A Check item made with an id, a checked state, an accelerator and channel 7.
  Json answer =
      ok("new", {{"kind", "Check"},
                 {"options", {{"id", "wrap"}, {"text", "Wrap Lines"}, {"checked", true}, {"accelerator", "Ctrl+W"}}},
                 {"handler", "__CHANNEL__:7"}});
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[1], "wrap");
  Json wrap{{"rid", answer[0]}, {"kind", "Check"}};
  // The submenu's items mix an existing reference with entries made inline.
  Json view = make("Submenu",
                   {{"text", "View"},
                    {"items", Json::array({wrap,
                                           {{"kind", "Predefined"}, {"item", "separator"}},
                                           {{"kind", "MenuItem"}, {"id", "zoom"}, {"text", "Zoom"}}})}},
                   8);
  Json bar = make("Menu", {{"items", Json::array({view})}});

  // null means main had no window menu before.
  EXPECT_EQ(ok("set_as_window_menu", bar), nullptr);
  auto shown = backend_->window_menu("main");
  // The backend shows the very MenuBar that the resource table holds, so later changes made
  // through commands show without setting the menu again.
  ASSERT_EQ(shown, resource<shell::MenuBar>(bar));
  // With no window member the command applies to main, the page that sent it.
  EXPECT_EQ(backend_->window_menu("other"), nullptr);
  auto submenu = std::get<std::shared_ptr<Submenu>>(shown->items().at(0));
  EXPECT_EQ(labels(*submenu), (std::vector<std::string>{"Wrap Lines", "", "Zoom"}));

  // Changed while shown: the model the backend shows is the one changed.
  EXPECT_EQ(ok("set_text", {{"rid", wrap["rid"]}, {"kind", "Check"}, {"text", "Wrap"}}), nullptr);
  EXPECT_EQ(ok("set_enabled", {{"rid", view["rid"]}, {"kind", "Submenu"}, {"enabled", false}}), nullptr);
  EXPECT_EQ(ok("set_checked", {{"rid", wrap["rid"]}, {"kind", "Check"}, {"checked", false}}), nullptr);
  // A null accelerator removes it.
  EXPECT_EQ(ok("set_accelerator", {{"rid", wrap["rid"]}, {"kind", "Check"}, {"accelerator", nullptr}}), nullptr);
  auto item = resource<MenuItem>(wrap);
  EXPECT_EQ(item->label(), "Wrap");
  EXPECT_FALSE(submenu->enabled());
  EXPECT_FALSE(item->checked());
  EXPECT_FALSE(item->accelerator());
  // The getters read back the same changed model.
  EXPECT_EQ(ok("text", wrap), "Wrap");
  EXPECT_EQ(ok("is_enabled", view), false);
  EXPECT_EQ(ok("is_checked", wrap), false);

  // Chosen: the check mark flips, the page's channel hears the id, and so do native handlers.
  ASSERT_TRUE(backend_->choose(item, "main"));
  // Choosing flipped the mark from false to true.
  EXPECT_EQ(ok("is_checked", wrap), true);
  auto zoom = std::get<std::shared_ptr<MenuItem>>(submenu->items().at(2));
  ASSERT_TRUE(backend_->choose(zoom, "main"));
  // The zoom entry was made inline in the View submenu with no handler, and its choice arrives on
  // channel 8, the submenu's.
  EXPECT_EQ(clicks(), (std::vector<std::pair<std::uint64_t, Json>>{{7, "wrap"}, {8, "zoom"}}));
  // The native handlers see the same ids in the same order.
  EXPECT_EQ(native_, (std::vector<std::string>{"wrap", "zoom"}));

  // Back to the application's menu bar: none.
  EXPECT_EQ(ok("set_as_app_menu", make("Menu", Json::object())), nullptr);
  // Setting a second window menu answers the previous one as {rid, kind}, which resolves to the
  // same MenuBar as bar.
  Json previous = ok("set_as_window_menu", make("Menu", Json::object()));
  EXPECT_EQ(previous["kind"], "Menu");
  EXPECT_EQ(resource<shell::MenuBar>(previous), resource<shell::MenuBar>(bar));
}

// A menu bar set for one window is dropped when that window closes and does not pass to a new
// window that reuses the label.
TEST_F(MenuCommands, AWindowsOwnMenuBarGoesWithTheWindow) {
  // The window member picks the target window.
  auto on_other = [](const Json& bar) { return Json{{"rid", bar["rid"]}, {"kind", "Menu"}, {"window", "other"}}; };
  EXPECT_EQ(ok("set_as_window_menu", on_other(make("Menu", Json::object()))), nullptr);
  backend_->close_window("other");
  ASSERT_TRUE(app_->create_webview_window({.label = "other", .url = *shell::Url::parse("http://localhost:1430/")}));
  // A null answer shows that the recreated window started with no previous menu bar.
  EXPECT_EQ(ok("set_as_window_menu", on_other(make("Menu", Json::object()))), nullptr)
      << "a new window under the closed one's label has no menu bar of its own yet";
}

TEST_F(MenuCommands, EntriesAreAddedFoundAndRemoved) {
  Json menu = make("Menu", Json::object());
  Json a = make("MenuItem", {{"id", "a"}, {"text", "A"}});
  Json b = make("MenuItem", {{"id", "b"}, {"text", "B"}});
  Json c = make("Icon", {{"id", "c"}, {"text", "C"}, {"icon", "document-open"}});
  Json d = make("MenuItem", {{"id", "d"}, {"text", "D"}});
  // Reads back the menu's entries through the items command, as ids.
  auto ids = [&] {
    std::vector<std::string> out;
    for (const Json& entry : ok("items", menu)) out.push_back(entry["id"]);
    return out;
  };
  EXPECT_EQ(ok("append", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"items", Json::array({a, b})}}), nullptr);
  // items may be a single reference instead of an array.
  EXPECT_EQ(ok("prepend", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"items", c}}), nullptr);
  // Position 2 of [c, a, b] puts d before b, giving [c, a, d, b].
  EXPECT_EQ(ok("insert", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"items", Json::array({d})}, {"position", 2}}),
            nullptr);
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "a", "d", "b"}));

  // get finds an entry by id and answers its reference with the matching kind; its rid resolves to
  // the same object as c.
  Json found = ok("get", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"id", "c"}});
  EXPECT_EQ(found["kind"], "Icon");
  EXPECT_EQ(resource<MenuItem>(found), resource<MenuItem>(c));
  // An unknown id answers null, not an error.
  EXPECT_EQ(ok("get", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"id", "zz"}}), nullptr);
  EXPECT_EQ(ok("set_icon", {{"rid", c["rid"]}, {"kind", "Icon"}, {"icon", "edit-copy"}}), nullptr);
  EXPECT_EQ(resource<MenuItem>(c)->icon(), "edit-copy");

  // Removing by reference succeeds once; the second try finds no such entry.
  EXPECT_EQ(ok("remove", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"item", a}}), nullptr);
  EXPECT_EQ(error("remove", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"item", a}}), "the menu has no such entry");
  // remove_at answers the removed entry's reference: position 0 of [c, d, b] is c.
  Json removed = ok("remove_at", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"position", 0}});
  EXPECT_EQ(removed["id"], "c");
  // A position past the end answers null, whereas insert refuses one.
  EXPECT_EQ(ok("remove_at", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"position", 5}}), nullptr);
  EXPECT_EQ(ids(), (std::vector<std::string>{"d", "b"}));
}

TEST_F(MenuCommands, AContextMenuPopsUpOverTheWindowAndItsChoiceReachesThePage) {
  Json item = make("MenuItem", {{"id", "define"}, {"text", "Define"}}, 3);
  Json menu = make("Menu", {{"items", Json::array({item})}});
  // at is given in whole logical pixels.
  EXPECT_EQ(ok("popup", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"at", {{"x", 40}, {"y", 60}}}}), nullptr);
  auto popups = backend_->popups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].window, "main");
  EXPECT_EQ(popups[0].at, (shell::LogicalPosition{40, 60}));
  // A choice made inside the popup reaches channel 3 and the native handlers just as a menu-bar
  // choice does.
  ASSERT_TRUE(backend_->choose(resource<MenuItem>(item), "main", /*in_popup=*/true));
  EXPECT_EQ(clicks(), (std::vector<std::pair<std::uint64_t, Json>>{{3, "define"}}));
  EXPECT_EQ(native_, (std::vector<std::string>{"define"}));

  // Without at, the popup has no position; the window member shows it over other.
  EXPECT_EQ(ok("popup", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"window", "other"}}), nullptr);
  EXPECT_EQ(backend_->popups().back().at, std::nullopt);
  // A label with no window is refused by name.
  EXPECT_EQ(error("popup", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"window", "gone"}}),
            "there is no window with the label `gone`");
}

TEST_F(MenuCommands, TheDefaultMenuHasTheShellsHelpSubmenu) {
  Json answer = ok("create_default", Json::object());
  Json menu{{"rid", answer[0]}, {"kind", "Menu"}};
  std::vector<std::string> names;
  for (const Json& entry : ok("items", menu)) names.push_back(ok("text", entry));
  EXPECT_EQ(names, (std::vector<std::string>{"File", "Edit", "View", "Window", "Help"}));
  // The help submenu carries the reserved shell id, which new refuses to give to a page's own
  // entries.
  EXPECT_EQ(ok("get", {{"rid", answer[0]}, {"kind", "Menu"}, {"id", shell::k_help_submenu_id}})["kind"], "Submenu");
  Json help = ok("get", {{"rid", answer[0]}, {"kind", "Menu"}, {"id", shell::k_help_submenu_id}});
  // Both nsapp commands are accepted and answer null on this backend.
  EXPECT_EQ(ok("set_as_help_menu_for_nsapp", help), nullptr);
  EXPECT_EQ(ok("set_as_windows_menu_for_nsapp", help), nullptr);
}

TEST_F(MenuCommands, ArgumentsFromThePageAreChecked) {
  Json menu = make("Menu", Json::object());
  Json item = make("MenuItem", {{"text", "Plain"}});
  Json submenu = make("Submenu", {{"text", "Sub"}});
  // The submenu goes into menu so the cases below can also try nesting menu inside it.
  ASSERT_EQ(ok("append", {{"rid", menu["rid"]}, {"kind", "Menu"}, {"items", submenu}}), nullptr);
  // The rid as JSON text, used to build the expected invalid-id message.
  const std::string rid = item["rid"].dump();
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Cases with an empty error only check that the text starts with "invalid args `". A rid used
  // with the wrong kind is reported as an invalid id, so lookup depends on kind as well as rid.
  const Case cases[] = {
      {"new", {{"kind", "Toolbar"}}, "invalid args `kind` for command `new`: unknown menu kind `Toolbar`"},
      {"new",
       {{"kind", "MenuItem"}, {"options", {{"accelerator", "Ctrl+Nope"}}}},
       "invalid args `options` for command `new`: invalid accelerator `Ctrl+Nope`: unknown key `Nope`"},
      {"new",
       {{"kind", "MenuItem"}, {"options", {{"text", std::string("a\0b", 3)}}}},
       "invalid args `options` for command `new`: a text must not contain a NUL character"},
      {"new",
       {{"kind", "MenuItem"}, {"options", {{"id", std::string(257, 'x')}}}},
       "invalid args `options` for command `new`: an id is longer than 256 bytes"},
      {"new",
       {{"kind", "Submenu"}, {"options", {{"id", shell::k_help_submenu_id}}}},
       "invalid args `options` for command `new`: the id `__shell_help_menu__` is reserved"},
      {"new",
       {{"kind", "Predefined"}, {"options", {{"item", "format_disk"}}}},
       "invalid args `options` for command `new`: unknown predefined item `format_disk`"},
      {"new",
       {{"kind", "Icon"}, {"options", {{"icon", "../../etc/passwd"}}}},
       "invalid args `options` for command `new`: an icon is the name of a theme icon (letters, digits, '-', '_', "
       "'.')"},
      {"new", {{"kind", "MenuItem"}, {"handler", "not a channel"}}, ""},  // the channel reader's own text
      {"text", {{"rid", item["rid"]}, {"kind", "Check"}}, "The resource id " + rid + " is invalid."},
      {"text", {{"rid", 999999}, {"kind", "MenuItem"}}, "The resource id 999999 is invalid."},
      {"text", {{"rid", "1"}, {"kind", "MenuItem"}}, ""},
      {"set_checked",
       {{"rid", item["rid"]}, {"kind", "MenuItem"}, {"checked", true}},
       "invalid args `kind` for command `set_checked`: only a Check item has a check mark"},
      {"set_accelerator",
       {{"rid", item["rid"]}, {"kind", "MenuItem"}, {"accelerator", "Hyper+Q"}},
       "invalid args `accelerator` for command `set_accelerator`: invalid accelerator `Hyper+Q`: unknown key `Hyper`"},
      {"set_text",
       {{"rid", item["rid"]}, {"kind", "MenuItem"}, {"text", 5}},
       "invalid args `text` for command `set_text`: a text must be a string"},
      {"append",
       {{"rid", item["rid"]}, {"kind", "MenuItem"}, {"items", menu}},
       "invalid args `kind` for command `append`: only a Menu or a Submenu has entries"},
      {"append",
       {{"rid", submenu["rid"]}, {"kind", "Submenu"}, {"items", menu}},
       "invalid args `items` for command `append`: a menu cannot be an entry of another menu"},
      {"append", {{"rid", submenu["rid"]}, {"kind", "Submenu"}, {"items", submenu}}, "a submenu cannot contain itself"},
      {"insert",
       {{"rid", menu["rid"]}, {"kind", "Menu"}, {"items", item}, {"position", 9}},
       "cannot insert a menu entry at position 9 of a menu with 1 entries"},
      {"popup",
       {{"rid", menu["rid"]}, {"kind", "Menu"}, {"at", {{"x", 1.5}, {"y", 2}}}},
       "invalid args `at` for command `popup`: a position is {x, y} with whole numbers of logical pixels"},
      {"set_as_app_menu", submenu, "invalid args `kind` for command `set_as_app_menu`: only a Menu can be a menu bar"},
      {"set_as_window_menu",
       {{"rid", menu["rid"]}, {"kind", "Menu"}, {"window", "gone"}},
       "there is no window with the label `gone`"},
      {"set_as_help_menu_for_nsapp", item,
       "invalid args `kind` for command `set_as_help_menu_for_nsapp`: only a Submenu can be this menu"},
  };
  for (const Case& c : cases) {
    std::string text = error(c.command, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(text.starts_with("invalid args `")) << c.command << ": " << text;
    } else {
      EXPECT_EQ(text, c.error) << c.command << " " << c.args.dump();
    }
  }
  // Nothing refused was shown or kept in a menu.
  EXPECT_EQ(backend_->window_menu("main"), nullptr);
  // The refused appends, of the submenu into itself and of menu into it, left the submenu empty.
  EXPECT_EQ(ok("items", submenu), Json::array());
}

}  // namespace
