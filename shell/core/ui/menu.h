#pragma once

// The shell's menu model, independent of any toolkit: a menu bar of top-level entries, submenus
// and plain items with an id, a label, an enabled flag and an optional keyboard accelerator. The
// platform backend turns it into native menus; activating an item produces a menu event with the
// item's id, which every registered handler sees in registration order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/core/base/error.h"

namespace shell {

class App;

// The id the shell reserves for the Help submenu; no other entry is given it.
inline constexpr std::string_view k_help_submenu_id = "__shell_help_menu__";

// A key that an accelerator names, as the keyboard has it: a letter, a digit, a function key,
// a named key or a punctuation key. Each platform turns it into its own key code. Letters, digits
// and function keys are in order, so that the n-th of them is the first plus n.
enum class Key : std::uint8_t {
  // clang-format off
  a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
  digit_0, digit_1, digit_2, digit_3, digit_4, digit_5, digit_6, digit_7, digit_8, digit_9,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21, f22, f23, f24,
  space, tab, enter, escape, backspace, del, insert, home, end, page_up, page_down, up, down, left, right,
  // The punctuation keys named by their character: [ ] ; ' , . / \ - = ` +
  bracket_left, bracket_right, semicolon, apostrophe, comma, period, slash, backslash, minus, equal, grave, plus,
  // clang-format on
};

// A key combination parsed from its text ("CmdOrControl+R", "Shift+Alt+F5", "F12").
struct Accelerator {
  enum Modifier : std::uint8_t { control = 1, alt = 2, shift = 4, super = 8 };
  std::uint8_t modifiers = 0;
  Key key = Key::a;

  // Modifiers and one key joined by "+" (case-insensitive, spaces around parts ignored).
  // "CmdOrControl"/"CommandOrControl"/"CmdOrCtrl"/"Ctrl"/"Control" stand for Control here;
  // "Cmd"/"Command"/"Super"/"Meta" for the Super key, "Alt"/"Option" for Alt.
  static Result<Accelerator> parse(std::string_view text);
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

class MenuItem;
class Submenu;
using MenuEntry = std::variant<std::shared_ptr<MenuItem>, std::shared_ptr<Submenu>>;

// The id of either kind of entry.
const std::string& entry_id(const MenuEntry& entry);

// What an item is. A check item shows a check mark that activation toggles; an icon item shows a
// named theme icon beside its label; a predefined item does one of the platform's own actions.
enum class MenuItemKind { plain, check, icon, predefined };

// The platform's own actions that a predefined item performs; a separator only separates.
enum class PredefinedAction {
  separator,
  copy,
  cut,
  paste,
  select_all,
  undo,
  redo,
  minimize,
  maximize,
  fullscreen,
  close_window,
  quit,
};

// The action a page or the program names by text ("separator", "copy", "select_all", …).
std::optional<PredefinedAction> predefined_action(std::string_view name);
// The label a predefined item shows unless given one ("Copy", "Select All"; empty for a separator).
std::string_view predefined_label(PredefinedAction action);

// An item's fields may change while it is shown, from any thread: each is read and written under
// the item's own lock, and every change is announced to the menu-change listeners afterwards.
class MenuItem {
 public:
  // Fails when the accelerator text does not parse.
  static Result<std::shared_ptr<MenuItem>> create(std::string id, std::string label, bool enabled,
                                                  std::optional<std::string_view> accelerator);
  static Result<std::shared_ptr<MenuItem>> create_check(std::string id, std::string label, bool enabled, bool checked,
                                                        std::optional<std::string_view> accelerator);
  static Result<std::shared_ptr<MenuItem>> create_icon(std::string id, std::string label, bool enabled,
                                                       std::optional<std::string> icon,
                                                       std::optional<std::string_view> accelerator);
  // The label: empty takes the action's own.
  static std::shared_ptr<MenuItem> create_predefined(std::string id, PredefinedAction action, std::string label);

  const std::string& id() const { return id_; }
  MenuItemKind kind() const { return kind_; }
  // Only for predefined items.
  std::optional<PredefinedAction> action() const { return action_; }

  std::string label() const;
  bool enabled() const;
  std::optional<Accelerator> accelerator() const;
  bool checked() const;
  std::optional<std::string> icon() const;

  void set_label(std::string label);
  void set_enabled(bool enabled);
  // None removes it; fails (and changes nothing) when the text does not parse.
  Result<void> set_accelerator(std::optional<std::string_view> accelerator);
  void set_checked(bool checked);
  void set_icon(std::optional<std::string> icon);

  // Runs on every activation of the item, before the application's menu-event handlers.
  void set_on_activate(std::function<void()> action);
  void activated() const;

 private:
  MenuItem(std::string id, MenuItemKind kind, std::string label, bool enabled, std::optional<Accelerator> accelerator)
      : id_(std::move(id)), kind_(kind), label_(std::move(label)), enabled_(enabled), accelerator_(accelerator) {}

  const std::string id_;
  const MenuItemKind kind_;
  std::optional<PredefinedAction> action_;
  mutable std::mutex mutex_;
  std::string label_;
  bool enabled_;
  std::optional<Accelerator> accelerator_;
  bool checked_ = false;
  std::optional<std::string> icon_;
  std::shared_ptr<const std::function<void()>> on_activate_;
};

// An ordered list of entries, guarded by its own lock: menus may be built on any thread.
class MenuContainer {
 public:
  // An entry that would contain this container (directly or further down) is refused.
  Result<void> append(MenuEntry entry);
  // Position 0 makes the entry the first one; size() appends.
  Result<void> insert(MenuEntry entry, std::size_t position);
  // Removes the first entry that is `entry` itself (not one equal to it); fails when there is none.
  Result<void> remove(const MenuEntry& entry);
  // Removes the entry at `position` and gives it back; none when there is no such position.
  std::optional<MenuEntry> remove_at(std::size_t position);
  std::vector<MenuEntry> items() const;
  // The first entry of this level with `id`; entries of submenus are not searched.
  std::optional<MenuEntry> get(std::string_view id) const;

 protected:
  MenuContainer() = default;
  ~MenuContainer() = default;

 private:
  bool contains(const MenuContainer* container) const;

  mutable std::mutex mutex_;
  std::vector<MenuEntry> entries_;
};

class Submenu final : public MenuContainer {
 public:
  // The shell gives the submenu an id of its own ("submenu-1", …).
  static std::shared_ptr<Submenu> create(std::string label, bool enabled);
  static std::shared_ptr<Submenu> create_with_id(std::string id, std::string label, bool enabled);

  const std::string& id() const { return id_; }
  std::string label() const;
  bool enabled() const;
  void set_label(std::string label);
  void set_enabled(bool enabled);

 private:
  Submenu(std::string id, std::string label, bool enabled)
      : id_(std::move(id)), label_(std::move(label)), enabled_(enabled) {}

  const std::string id_;
  mutable std::mutex mutex_;
  std::string label_;
  bool enabled_;
};

class MenuBar final : public MenuContainer {
 public:
  static std::shared_ptr<MenuBar> create() { return create_with_id("menu-" + next_menu_number()); }
  static std::shared_ptr<MenuBar> create_with_id(std::string id) {
    return std::shared_ptr<MenuBar>(new MenuBar(std::move(id)));
  }
  // A menu bar's id only names it to page script; no menu event carries it.
  const std::string& id() const { return id_; }

 private:
  explicit MenuBar(std::string id) : id_(std::move(id)) {}
  static std::string next_menu_number();

  const std::string id_;
};

struct MenuEvent {
  std::string id;
  // The item activated, when the platform knows it: its own action runs before the handlers.
  std::shared_ptr<MenuItem> item = nullptr;
};

// Listeners told after every change to any menu entry or container (on the thread that made it,
// with no menu lock held), so that what a platform shows can follow the model. A listener stays
// until the returned handle is dropped.
using MenuChangeSubscription = std::shared_ptr<const std::function<void()>>;
[[nodiscard]] MenuChangeSubscription on_menu_change(std::function<void()> listener);

using MenuEventHandler = std::function<void(App&, const MenuEvent&)>;

// The registered menu-event handlers, kept for the life of the application.
class MenuEventHandlers {
 public:
  void add(MenuEventHandler handler);
  // Offers the event to every handler, in registration order, each with its own copy. A handler
  // registered by another handler sees the next event, not this one.
  void deliver(App& app, const MenuEvent& event) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const MenuEventHandler>> handlers_;
};

}  // namespace shell
