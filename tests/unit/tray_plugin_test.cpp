// The tray plug-in's commands as a page of the program sends them (through the program's own
// access grants), with the icons shown on the recording backend: the PNG bytes and the folder for
// icon files that the platform gets.

#include <gtest/gtest.h>

#include "shell/core/app/app.h"
#include "shell/core/app/app_menu.h"
#include "shell/plugins/menu/menu_plugin.h"
#include "shell/plugins/resources/resources_plugin.h"
#include "shell/plugins/tray/tray_plugin.h"
#include "tests/support/files.h"
#include "tests/support/menu_page_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"

namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

// The test backend takes any bytes behind the PNG signature for an image.
Json png_bytes(std::uint8_t last) { return Json::array({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', last}); }
std::string png_text(std::uint8_t last) { return std::string("\x89PNG\r\n\x1a\n", 8) + char(last); }
shell::Bytes png_data(std::uint8_t last) { return png_bytes(last).get<shell::Bytes>(); }

using shell::testing::TestTrayIcon;
using ShownTray = shell::testing::TestBackend::ShownTray;

std::shared_ptr<const TestTrayIcon> icon_of(const ShownTray& tray) {
  return std::dynamic_pointer_cast<const TestTrayIcon>(tray.shown.icon);
}

// Starts the program with the menu, tray and resources plug-ins under a temporary home whose XDG
// folders lie inside it, so icon folders and path scopes are checked against paths the test knows.
// Plain command names such as "new" reach the tray plug-in, while menu and resources commands
// carry a "plugin:" prefix.
class TrayCommands : public pelsor::testing::MenuPageFixture {
 protected:
  void SetUp() override {
    // Set before start() so the program takes its cache, data and config folders from the
    // temporary home; cache_ below relies on XDG_CACHE_HOME being home_/cache.
    env_.set("HOME", (home_.path / "home").string())
        .set("XDG_CACHE_HOME", (home_.path / "cache").string())
        .set("XDG_DATA_HOME", (home_.path / "data").string())
        .set("XDG_CONFIG_HOME", (home_.path / "config").string());
    shell::Builder builder;
    builder.plugin(shell::menus::init()).plugin(shell::tray::init()).plugin(shell::resources::init());
    start(std::move(builder), "tray");
  }

  // Fails the test unless exactly one tray is shown, yet still returns a value: an empty ShownTray
  // when there is none and the first when there are several, so later checks report a failure
  // instead of crashing.
  ShownTray only_tray() {
    auto trays = backend_->trays();
    EXPECT_EQ(trays.size(), 1u);
    return trays.empty() ? ShownTray{} : trays[0];
  }
  // Icons are let go of on the async runtime.
  bool gone(const std::weak_ptr<const shell::PlatformTrayIcon>& icon) {
    // Pumps the backend so the asynchronous release can run, and gives false if the icon is still
    // held after five seconds.
    return backend_->pump_until([&] { return icon.expired(); }, std::chrono::seconds(5));
  }

  // Declared before cache_ and icons_ because members are initialised in declaration order and
  // both paths are built from home_.path.
  shell::testing::TempDir home_{"tray-commands"};
  shell::testing::Env env_;
  // The application's cache folder as the program should derive it from XDG_CACHE_HOME; icons_ is
  // the default folder for icon files below it.
  const stdfs::path cache_ = home_.path / "cache/io.vantreck.pelsor";
  const stdfs::path icons_ = cache_ / "tray-icons";
};

// Creates a tray with every option set, then checks a menu click, each setter and clearing the
// icon; the item and menu come from the menu plug-in, and their resource ids are passed to the
// tray.
TEST_F(TrayCommands, ATrayShowsWhatThePageGaveAndFollowsEveryChange) {
  Json item = ok("plugin:menu|new",
                 {{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Open"}}}, {"handler", "__CHANNEL__:5"}});
  Json menu =
      ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {{{"rid", item[0]}, {"kind", "MenuItem"}}}}}}});
  Json made = ok("new", {{"id", "reader"},
                         {"icon", png_bytes(1)},
                         {"tooltip", "Pelsor"},
                         {"title", "3 new"},
                         {"menu", menu[0]},
                         {"showMenuOnLeftClick", false}});
  // new answers with a pair: the page's resource id for the tray, then the tray's id.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1], "reader");
  const Json& rid = made[0];

  auto tray = only_tray();
  EXPECT_EQ(tray.shown.platform_id, "io_vantreck_pelsor_tray_1");
  // A weak pointer, so the test can later see the icon released without keeping it alive itself.
  const std::weak_ptr<const shell::PlatformTrayIcon> first = tray.shown.icon;
  ASSERT_TRUE(icon_of(tray));
  EXPECT_EQ(icon_of(tray)->png, png_data(1));
  EXPECT_EQ(icon_of(tray)->folder.own, cache_) << "files go below the application's cache folder";
  EXPECT_EQ(icon_of(tray)->folder.below, "tray-icons");
  // The menu is compared by value with the MenuBar resource that the page created, as held in the
  // "main" page's resources.
  EXPECT_EQ(tray.shown.menu, *app_->resources("main")->get<shell::MenuBar>(menu[0]));
  EXPECT_EQ(tray.shown.tooltip, "Pelsor");
  EXPECT_EQ(tray.shown.title, "3 new");
  EXPECT_TRUE(tray.shown.visible);
  EXPECT_FALSE(tray.shown.show_menu_on_left_click);

  // A tray menu's click goes where other menu clicks go: the item's channel, then the handlers.
  auto chosen = *app_->resources("main")->get<shell::MenuItem>(item[0]);
  tray.on_event(shell::MenuEvent{"open", chosen});
  // The predicate never holds, so this just pumps for 20 ms to let the click be delivered.
  backend_->pump_until([] { return false; }, std::chrono::milliseconds(20));
  auto messages = backend_->channel_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].channel, 5u);
  EXPECT_EQ(messages[0].value, Json("open"));
  // native_ holds the item ids that the fixture's handlers saw, so the click reached both the
  // channel and the handlers.
  EXPECT_EQ(native_, (std::vector<std::string>{"open"}));

  // A new icon replaces the one shown, which is let go of.
  EXPECT_EQ(ok("set_icon", {{"rid", rid}, {"icon", png_bytes(2)}}), nullptr);
  tray = only_tray();
  const std::weak_ptr<const shell::PlatformTrayIcon> second = tray.shown.icon;
  ASSERT_TRUE(icon_of(tray));
  EXPECT_EQ(icon_of(tray)->png, png_data(2));
  // The replaced icon is released only on the async runtime, so the test waits with gone() instead
  // of checking expired() at once.
  EXPECT_TRUE(gone(first));

  // Each setter answers null; the state is read back once after all six, so a later setter must
  // not undo an earlier one's change.
  EXPECT_EQ(ok("set_title", {{"rid", rid}, {"title", nullptr}}), nullptr);
  EXPECT_EQ(ok("set_tooltip", {{"rid", rid}, {"tooltip", "Pelsor: 3 new"}}), nullptr);
  EXPECT_EQ(ok("set_visible", {{"rid", rid}, {"visible", false}}), nullptr);
  EXPECT_EQ(ok("set_menu", {{"rid", rid}, {"menu", nullptr}}), nullptr);
  EXPECT_EQ(ok("set_show_menu_on_left_click", {{"rid", rid}, {"showMenuOnLeftClick", true}}), nullptr);
  EXPECT_EQ(ok("set_icon_as_template", {{"rid", rid}, {"asTemplate", true}}), nullptr);
  tray = only_tray();
  EXPECT_EQ(tray.shown.title, std::nullopt);
  EXPECT_EQ(tray.shown.tooltip, "Pelsor: 3 new");
  EXPECT_FALSE(tray.shown.visible);
  EXPECT_EQ(tray.shown.menu, nullptr);
  EXPECT_TRUE(tray.shown.show_menu_on_left_click);

  // A null icon clears the icon instead of being refused, and the second icon is released as well.
  EXPECT_EQ(ok("set_icon", {{"rid", rid}, {"icon", nullptr}}), nullptr);
  tray = only_tray();
  EXPECT_EQ(tray.shown.icon, nullptr);
  EXPECT_TRUE(gone(second));
}

// Ids reach a tray from any page, while resource ids belong to the page that holds them; removing
// by id takes the tray away at once, closing a resource only when no page holds it any more.
TEST_F(TrayCommands, IdsFindTraysFromAnyPageAndRemovingOrClosingTakesThemAway) {
  Json made = ok("new", {{"icon", png_bytes(1)}});
  // With no id given, the first tray gets "tray-1".
  EXPECT_EQ(made[1], "tray-1");
  const std::weak_ptr<const shell::PlatformTrayIcon> icon = only_tray().shown.icon;
  EXPECT_FALSE(icon.expired());
  EXPECT_EQ(error("new", {{"id", "tray-1"}}), "a tray icon with the id `tray-1` already exists");

  // Asked from the page that made the tray, get_by_id gives back that page's existing resource id.
  EXPECT_EQ(ok("get_by_id", {{"id", "tray-1"}}), made[0]) << "the page's own resource";
  // From "other" it gives a number valid in that page, and asking again gives the same number.
  Json other = ok("get_by_id", {{"id", "tray-1"}}, "other");
  ASSERT_TRUE(other.is_number());
  EXPECT_EQ(ok("get_by_id", {{"id", "tray-1"}}, "other"), other);
  // An unknown id gives null, not an error.
  EXPECT_EQ(ok("get_by_id", {{"id", "missing"}}), nullptr);
  EXPECT_EQ(ok("set_title", {{"rid", other}, {"title", "from the other page"}}, "other"), nullptr);
  EXPECT_EQ(only_tray().shown.title, "from the other page");

  // Removed by id: gone from the tray and from every page's resources.
  EXPECT_EQ(ok("remove_by_id", {{"id", "tray-1"}}, "other"), nullptr);
  EXPECT_TRUE(backend_->trays().empty());
  EXPECT_TRUE(gone(icon));
  // After the removal, the resource id that "main" held is no longer valid.
  EXPECT_EQ(error("set_title", {{"rid", made[0]}, {"title", "x"}}),
            "The resource id " + made[0].dump() + " is invalid.");
  EXPECT_EQ(error("remove_by_id", {{"id", "tray-1"}}), "there is no tray icon with the id `tray-1`");
  EXPECT_EQ(ok("get_by_id", {{"id", "tray-1"}}), nullptr);

  // Closed as a resource: the last holder takes it away, and its id is free again.
  Json again = ok("new", {{"id", "tray-1"}});
  Json shared = ok("get_by_id", {{"id", "tray-1"}}, "other");
  // Closing the handle held by "main" leaves the tray shown, because "other" still holds a handle
  // to it.
  EXPECT_EQ(ok("plugin:resources|close", {{"rid", again[0]}}), nullptr);
  EXPECT_EQ(backend_->trays().size(), 1u) << "the other page still holds it";
  EXPECT_EQ(ok("plugin:resources|close", {{"rid", shared}}, "other"), nullptr);
  EXPECT_TRUE(backend_->trays().empty());
  EXPECT_EQ(ok("get_by_id", {{"id", "tray-1"}}), nullptr);
  // After the last close the id can be used again.
  EXPECT_EQ(ok("new", {{"id", "tray-1"}})[1], "tray-1");

  // A closed window's trays go with it.
  ok("new", {{"id", "theirs"}}, "other");
  backend_->close_window("other");
  EXPECT_EQ(backend_->trays().size(), 1u);
}

// An icon path must lie inside the permitted scope, which here takes in the application's data
// folder and leaves out home_/elsewhere; the folder for icon files must lie inside the
// application's own folders.
TEST_F(TrayCommands, IconsFromFilesInTheScopeAndFoldersInsideTheAppsOwn) {
  const stdfs::path data = home_.path / "data/io.vantreck.pelsor";
  shell::testing::write_file(data / "icon.png", png_text(7));
  shell::testing::write_file(home_.path / "elsewhere/icon.png", png_text(8));
  Json rid = ok("new", {{"icon", (data / "icon.png").string()}})[0];
  EXPECT_EQ(icon_of(only_tray())->png, png_data(7));

  const std::string outside = (home_.path / "elsewhere/icon.png").string();
  EXPECT_EQ(error("set_icon", {{"rid", rid}, {"icon", outside}}), "forbidden path: " + outside);
  // These are valid byte values but no image format, so decoding refuses them.
  EXPECT_EQ(error("set_icon", {{"rid", rid}, {"icon", Json::array({1, 2, 3})}}),
            "the icon is no image that can be shown: unrecognized image format");
  // Only the prefix is checked (rfind at position 0), because the operating system's reason
  // follows it.
  EXPECT_EQ(error("new", {{"icon", (data / "missing.png").string()}})
                .rfind("failed to read " + (data / "missing.png").string() + ": ", 0),
            0u);

  // The icon folder: inside one of the application's folders, also once its links are followed.
  stdfs::create_directories(data);
  // The link lies inside the data folder but points outside it, so a folder reached through it
  // must be refused.
  stdfs::create_symlink(home_.path / "elsewhere", data / "link");
  const std::string refused = "the folder for tray icon files must be inside the application's own folders: ";
  // Refused in turn: a folder outside, a folder reached through the link, a path that climbs out
  // with "..", and a relative path; each message repeats the path as given.
  for (const std::string& folder : {(home_.path / "elsewhere").string(), (data / "link/icons").string(),
                                    (data / "../other-app").string(), std::string("relative/icons")}) {
    EXPECT_EQ(error("set_temp_dir_path", {{"rid", rid}, {"path", folder}}), refused + folder);
  }
  // The platform gets the application's folder and the part below it apart: below the first, it
  // follows no link.
  const stdfs::path chosen = cache_ / "mine/icons";
  // A trailing slash is accepted and dropped: the part below comes back as "mine/icons".
  EXPECT_EQ(ok("set_temp_dir_path", {{"rid", rid}, {"path", chosen.string() + "/"}}), nullptr);
  // The folder only shows with the next icon made, hence a set_icon after each set_temp_dir_path.
  EXPECT_EQ(ok("set_icon", {{"rid", rid}, {"icon", png_bytes(9)}}), nullptr);
  EXPECT_EQ(icon_of(only_tray())->folder.own, cache_);
  EXPECT_EQ(icon_of(only_tray())->folder.below, "mine/icons");
  // A path that is exactly one of the application's folders leaves nothing below it.
  EXPECT_EQ(ok("set_temp_dir_path", {{"rid", rid}, {"path", data.string()}}), nullptr);
  EXPECT_EQ(ok("set_icon", {{"rid", rid}, {"icon", png_bytes(10)}}), nullptr);
  EXPECT_EQ(icon_of(only_tray())->folder.own, data);
  EXPECT_EQ(icon_of(only_tray())->folder.below, "");
  // Null goes back to the default folder, icons_.
  EXPECT_EQ(ok("set_temp_dir_path", {{"rid", rid}, {"path", nullptr}}), nullptr);
  EXPECT_EQ(ok("set_icon", {{"rid", rid}, {"icon", png_bytes(11)}}), nullptr);
  EXPECT_EQ(icon_of(only_tray())->folder.path(), icons_);
}

// Each case must fail with exactly its message; the loop prints the command and its arguments so a
// failing case can be told apart.
TEST_F(TrayCommands, RefusesArgumentsItCannotUse) {
  Json rid = ok("new", {{"id", "t"}})[0];
  Json item = ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "x"}}}})[0];
  const std::string what = "an icon is a list of byte values from 0 to 255 or the path of an image file";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // 256, -1 and 1.5 fall outside byte values; an empty list and an empty path have messages of
  // their own; 4097 is one byte over the title limit; a menu item's resource id is refused where a
  // menu is expected.
  const Case cases[] = {
      {"new", {{"icon", Json::array({0x89, 256})}}, "invalid args `icon` for command `new`: " + what},
      {"new", {{"icon", Json::array({0x89, -1})}}, "invalid args `icon` for command `new`: " + what},
      {"new", {{"icon", Json::array({0x89, 1.5})}}, "invalid args `icon` for command `new`: " + what},
      {"new", {{"icon", Json::object()}}, "invalid args `icon` for command `new`: " + what},
      {"new", {{"icon", Json::array()}}, "invalid args `icon` for command `new`: the icon is empty"},
      {"new", {{"icon", ""}}, "invalid args `icon` for command `new`: the path is empty"},
      {"new", {{"id", ""}}, "invalid args `id` for command `new`: an id must not be empty"},
      {"new", {{"id", 7}}, "invalid args `id` for command `new`: an id must be a string"},
      {"new",
       {{"tooltip", std::string("a\0b", 3)}},
       "invalid args `tooltip` for command `new`: a text must not contain a NUL character"},
      {"new",
       {{"title", std::string(4097, 'x')}},
       "invalid args `title` for command `new`: a text is longer than 4096 bytes"},
      {"new", {{"menu", item}}, "The resource id " + item.dump() + " is invalid."},
      {"new", {{"menu", "1"}}, "invalid args `menu` for command `new`: type must be number, but is string"},
      {"new",
       {{"showMenuOnLeftClick", "yes"}},
       "invalid args `showMenuOnLeftClick` for command `new`: type must be boolean, but is string"},
      {"set_icon",
       {{"rid", rid}},
       "invalid args `icon` for command `set_icon`: command set_icon missing required key icon"},
      {"set_title", {{"rid", 999}, {"title", "x"}}, "The resource id 999 is invalid."},
      {"set_title", {{"rid", item}, {"title", "x"}}, "The resource id " + item.dump() + " is invalid."},
      {"set_visible",
       {{"rid", rid}, {"visible", 1}},
       "invalid args `visible` for command `set_visible`: type must be boolean, but is number"},
      {"set_tooltip",
       {{"rid", rid}},
       "invalid args `tooltip` for command `set_tooltip`: command set_tooltip missing required key tooltip"},
      {"set_icon_as_template",
       {{"rid", rid}},
       "invalid args `asTemplate` for command `set_icon_as_template`: command set_icon_as_template missing required "
       "key asTemplate"},
      {"get_by_id", {{"id", nullptr}}, "invalid args `id` for command `get_by_id`: an id must be a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  auto tray = only_tray();
  // Only the first new above succeeded, so the title is still unset and the tray still visible.
  EXPECT_EQ(tray.shown.title, std::nullopt) << "a refused change changes nothing";
  EXPECT_TRUE(tray.shown.visible);
}

TEST_F(TrayCommands, AnIconThePlatformCannotMakeIsRefusedAndTheIconShownStays) {
  Json rid = ok("new", {{"icon", png_bytes(1)}})[0];
  const auto first = only_tray().shown.icon;
  // The backend is told to fail with this message, so the checks show it reaches the page
  // unchanged.
  const std::string refused = "failed to write the tray icon " + icons_.string() + ": Not a directory (os error 20)";
  backend_->fail_tray_icons(refused);
  EXPECT_EQ(error("set_icon", {{"rid", rid}, {"icon", png_bytes(2)}}), refused);
  // The failed set_icon leaves the icon shown before it in place.
  EXPECT_EQ(only_tray().shown.icon, first);
  // A new tray whose icon fails is not created.
  EXPECT_EQ(error("new", {{"icon", png_bytes(3)}}), refused);
  EXPECT_EQ(backend_->trays().size(), 1u) << "no tray without its icon";
  // Clearing the failure lets icons be made again.
  backend_->fail_tray_icons(std::nullopt);
  EXPECT_EQ(ok("set_icon", {{"rid", rid}, {"icon", png_bytes(4)}}), nullptr);
  EXPECT_EQ(icon_of(only_tray())->png, png_data(4));
}

// A FIFO in the scope and a folder named like an image must both be refused with an error instead
// of blocking the command.
TEST_F(TrayCommands, AnIconPathThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const stdfs::path data = home_.path / "data/io.vantreck.pelsor";
  shell::testing::Fifo fifo(data / "icon.png");
  stdfs::create_directories(data / "folder.png");
  EXPECT_EQ(error("new", {{"icon", fifo.path().string()}}),
            "failed to read " + fifo.path().string() + ": not a regular file");
  EXPECT_EQ(error("new", {{"icon", (data / "folder.png").string()}}),
            "failed to read " + (data / "folder.png").string() + ": Is a directory (os error 21)");
  // Opening a FIFO for reading waits for a writer; the FIFO reports no waiting reader, so it was
  // refused before being opened.
  EXPECT_FALSE(fifo.reader_waited());
  EXPECT_TRUE(backend_->trays().empty());
}

}  // namespace
