/*
 * Exercises the menu model: accelerator text parsed into a modifier bitmask and one key, bars and
 * submenus holding ordered entries found by id, each accepted change announced to subscribers, and
 * activations delivered to handlers registered on an App. The last test builds the App over a
 * TestBackend, installs a bar during setup, swaps it from a second thread and queues activations
 * and exit onto the main loop, then checks handler order after run_return comes back.
 */
#include "shell/core/ui/menu.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/core/app/app.h"
#include "shell/core/app/app_menu.h"
#include "tests/support/test_backend.h"

namespace {

using shell::Accelerator;
using shell::App;
using shell::Key;
using shell::MenuBar;
using shell::MenuEntry;
using shell::MenuEvent;
using shell::MenuItem;
using shell::Submenu;
using shell::testing::TestBackend;

// Names match regardless of case and of spaces around '+' ("f1", "ctrl + shift + A"). CmdOrControl
// and CommandOrControl map to control while Cmd maps to super, and in "Ctrl++" the second '+' is
// itself the key.
TEST(Accelerator, ParsesModifiersAndKeysIntoKeys) {
  struct Case {
    std::string text;
    std::uint8_t modifiers;
    Key key;
  };
  const Case cases[] = {
      {"CmdOrControl+R", Accelerator::control, Key::r},
      {"CmdOrControl+[", Accelerator::control, Key::bracket_left},
      {"CmdOrControl+]", Accelerator::control, Key::bracket_right},
      {"F12", 0, Key::f12},
      {"f1", 0, Key::f1},
      {"F24", 0, Key::f24},
      {"CommandOrControl+Shift+Alt+f5", Accelerator::control | Accelerator::shift | Accelerator::alt, Key::f5},
      {"ctrl + shift + A", Accelerator::control | Accelerator::shift, Key::a},
      {"z", 0, Key::z},
      {"Ctrl++", Accelerator::control, Key::plus},
      {"Ctrl+Plus", Accelerator::control, Key::plus},
      {"Super+Space", Accelerator::super, Key::space},
      {"Option+PageDown", Accelerator::alt, Key::page_down},
      {"Cmd+7", Accelerator::super, Key::digit_7},
      {"0", 0, Key::digit_0},
      {"Escape", 0, Key::escape},
      {"Return", 0, Key::enter},
      {"Del", 0, Key::del},
      {"ArrowLeft", 0, Key::left},
      {"\\", 0, Key::backslash},
      {"`", 0, Key::grave},
  };
  for (const Case& c : cases) {
    auto parsed = Accelerator::parse(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

// Each message quotes the whole input, then the offending part. F keys run from F1 to F24, an
// overflowing F number is simply an unknown key, and an unrecognised modifier name before the key
// is reported as an unknown key.
TEST(Accelerator, RefusesWhatIsNotOneKeyWithModifiers) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid accelerator ``: empty part"},
      {"Ctrl+", "invalid accelerator `Ctrl+`: empty part"},
      {"Ctrl", "invalid accelerator `Ctrl`: no key"},
      {"Ctrl+Foo", "invalid accelerator `Ctrl+Foo`: unknown key `Foo`"},
      {"R+Ctrl", "invalid accelerator `R+Ctrl`: modifier `Ctrl` after the key"},
      {"A+B", "invalid accelerator `A+B`: more than one key"},
      {"F0", "invalid accelerator `F0`: unknown key `F0`"},
      {"F25", "invalid accelerator `F25`: unknown key `F25`"},
      {"Ctrl+F99999999999", "invalid accelerator `Ctrl+F99999999999`: unknown key `F99999999999`"},
      {"Hyper+A", "invalid accelerator `Hyper+A`: unknown key `Hyper`"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = Accelerator::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, message);
  }
  // A bad accelerator makes the item fail, not its menu.
  auto item = MenuItem::create("x", "X", true, "Ctrl+Nothing");
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().message, "invalid accelerator `Ctrl+Nothing`: unknown key `Nothing`");
}

// Reduces entries to their ids via entry_id so that order can be compared as plain string vectors.
std::vector<std::string> ids(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) out.push_back(shell::entry_id(entry));
  return out;
}

// create_with_id keeps the given id, while create makes its own, and these differ between calls.
// Inserting at 1 puts the new entry between the two appended ones, giving help, navigation, view.
TEST(Menu, AppendsInsertsAndFindsTopLevelEntriesById) {
  auto bar = MenuBar::create();
  auto help = Submenu::create_with_id(std::string(shell::k_help_submenu_id), "Help", true);
  auto view = Submenu::create("View", true);
  auto navigation = Submenu::create("Navigation", true);
  EXPECT_NE(view->id(), navigation->id());
  EXPECT_EQ(shell::k_help_submenu_id.size(), 19u);

  ASSERT_TRUE(bar->append(help));
  ASSERT_TRUE(bar->append(view));
  ASSERT_TRUE(bar->insert(navigation, 1));
  EXPECT_EQ(ids(bar->items()),
            (std::vector<std::string>{std::string(shell::k_help_submenu_id), navigation->id(), view->id()}));

  ASSERT_TRUE(help->append(*MenuItem::create("FAQ", "Frequently Asked Questions", true, std::nullopt)));
  ASSERT_TRUE(help->insert(*MenuItem::create("check_for_updates", "Check for Updates", true, std::nullopt), 0));
  EXPECT_EQ(ids(help->items()), (std::vector<std::string>{"check_for_updates", "FAQ"}));

  auto found = bar->get(shell::k_help_submenu_id);
  ASSERT_TRUE(found);
  // get returns the entry as a variant; std::get throws if it holds anything but the Submenu,
  // which fails the test.
  EXPECT_EQ(std::get<std::shared_ptr<Submenu>>(*found), help);
  // Only the top level is searched.
  EXPECT_FALSE(bar->get("FAQ"));

  // Position 4 of three entries is refused with both counts in the message, and the bar keeps its
  // three entries.
  auto beyond = bar->insert(Submenu::create("Late", true), 4);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message, "cannot insert a menu entry at position 4 of a menu with 3 entries");
  EXPECT_EQ(bar->items().size(), 3u);
}

// Both the indirect cycle (inner already inside outer) and the direct one are refused, and the
// refused append leaves inner empty.
TEST(Menu, ASubmenuCannotEndUpInsideItself) {
  auto outer = Submenu::create("Outer", true);
  auto inner = Submenu::create("Inner", true);
  ASSERT_TRUE(outer->append(inner));
  EXPECT_EQ(inner->append(outer).error().message, "a submenu cannot contain itself");
  EXPECT_EQ(outer->append(outer).error().message, "a submenu cannot contain itself");
  EXPECT_TRUE(inner->items().empty());
}

// Six announcements: append, set_label, set_checked, set_enabled, the accepted set_accelerator and
// the first remove. The bad accelerator, the second remove and remove_at on the now empty bar add
// none. The subscription takes no bar or item and stops counting once reset.
TEST(Menu, EveryChangeIsAnnouncedUntilTheSubscriptionIsDropped) {
  int heard = 0;
  auto subscription = shell::on_menu_change([&] { ++heard; });
  auto item = *MenuItem::create_check("wrap", "Wrap", true, false, std::nullopt);
  auto bar = MenuBar::create();
  ASSERT_TRUE(bar->append(item));
  item->set_label("Wrap Lines");
  item->set_checked(true);
  item->set_enabled(false);
  ASSERT_TRUE(item->set_accelerator("Ctrl+W"));
  EXPECT_FALSE(item->set_accelerator("Ctrl+Nope"));
  ASSERT_TRUE(bar->remove(MenuEntry(item)));
  EXPECT_FALSE(bar->remove(MenuEntry(item)));
  EXPECT_EQ(bar->remove_at(0), std::nullopt);
  // Refused changes and removals of nothing announce nothing.
  EXPECT_EQ(heard, 6);
  EXPECT_EQ(item->label(), "Wrap Lines");
  EXPECT_TRUE(item->checked());
  EXPECT_FALSE(item->enabled());
  EXPECT_EQ(item->accelerator(), Accelerator::parse("Ctrl+W").value());
  subscription.reset();
  item->set_label("Wrap");
  EXPECT_EQ(heard, 6);
}

TEST(Menu, EveryHandlerSeesEveryEventInRegistrationOrder) {
  auto backend = std::make_unique<TestBackend>();
  // The raw pointer stays usable after build takes ownership of the backend, for as long as the
  // App lives.
  TestBackend* raw = backend.get();
  shell::Builder builder;
  std::vector<std::string> calls;
  std::thread other;
  builder.setup([&](App& app) -> shell::Result<void> {
    auto bar = MenuBar::create();
    auto view = Submenu::create("View", true);
    if (auto ok = view->append(*MenuItem::create("reload", "Reload", true, "CmdOrControl+R")); !ok) return ok;
    if (auto ok = bar->append(view); !ok) return ok;
    shell::on_menu_event(app, [&](App&, const MenuEvent& e) {
      calls.push_back("a:" + e.id);
      // Registered during an event: sees the next one.
      if (e.id == "first") shell::on_menu_event(app, [&](App&, const MenuEvent& e2) { calls.push_back("c:" + e2.id); });
    });
    shell::on_menu_event(app, [&](App&, const MenuEvent& e) { calls.push_back("b:" + e.id); });
    // set_menu returns the bar it replaced (null on the first call), and the backend shows the new
    // bar at once.
    auto previous = shell::set_menu(app, bar);
    if (!previous) return std::unexpected(previous.error());
    EXPECT_EQ(*previous, nullptr);
    EXPECT_EQ(shell::menu(app), bar);
    EXPECT_EQ(raw->menu_bar(), bar);
    // Set from another thread, once the first bar is there: the change happens on the loop, and
    // the previous bar comes back.
    other = std::thread([&app, raw] {
      auto replacement = MenuBar::create();
      auto previous = shell::set_menu(app, replacement);
      EXPECT_TRUE(previous && *previous != nullptr);
      // Both activations and exit run in one queued task on the loop, after this thread's bar swap
      // has returned.
      app.run_on_main_thread([&app, raw] {
        raw->activate_menu_item("first");
        raw->activate_menu_item("Reload");  // a label is not an id; handlers see it as it comes
        app.exit(0);
      });
    });
    return {};
  });
  auto app = std::move(builder).build(shell::testing::test_context(), std::move(backend));
  ASSERT_TRUE(app);
  (*app)->run_return(nullptr);
  other.join();
  // Per event, handlers run in registration order: a then b for "first"; for "Reload", c comes
  // last because it was registered after b.
  EXPECT_EQ(calls, (std::vector<std::string>{"a:first", "b:first", "a:Reload", "b:Reload", "c:Reload"}));
}

}  // namespace
