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

// A key combination parsed from its text ("CmdOrControl+R", "Shift+Alt+F5", "F12").
struct Accelerator {
  enum Modifier : std::uint8_t { control = 1, alt = 2, shift = 4, super = 8 };
  std::uint8_t modifiers = 0;
  // The key as an X keysym name ("r", "bracketleft", "F12", "Return"), which is what the
  // platform's key tables are indexed by.
  std::string key;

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

class MenuItem {
 public:
  // Fails when the accelerator text does not parse.
  static Result<std::shared_ptr<MenuItem>> create(std::string id, std::string label, bool enabled,
                                                  std::optional<std::string_view> accelerator);

  const std::string& id() const { return id_; }
  const std::string& label() const { return label_; }
  bool enabled() const { return enabled_; }
  const std::optional<Accelerator>& accelerator() const { return accelerator_; }

 private:
  MenuItem(std::string id, std::string label, bool enabled, std::optional<Accelerator> accelerator)
      : id_(std::move(id)), label_(std::move(label)), enabled_(enabled), accelerator_(std::move(accelerator)) {}

  std::string id_;
  std::string label_;
  bool enabled_;
  std::optional<Accelerator> accelerator_;
};

// An ordered list of entries, guarded by its own lock: menus may be built on any thread.
class MenuContainer {
 public:
  // An entry that would contain this container (directly or further down) is refused.
  Result<void> append(MenuEntry entry);
  // Position 0 makes the entry the first one; size() appends.
  Result<void> insert(MenuEntry entry, std::size_t position);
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
  const std::string& label() const { return label_; }
  bool enabled() const { return enabled_; }

 private:
  Submenu(std::string id, std::string label, bool enabled)
      : id_(std::move(id)), label_(std::move(label)), enabled_(enabled) {}

  std::string id_;
  std::string label_;
  bool enabled_;
};

class MenuBar final : public MenuContainer {
 public:
  static std::shared_ptr<MenuBar> create() { return std::shared_ptr<MenuBar>(new MenuBar()); }

 private:
  MenuBar() = default;
};

struct MenuEvent {
  std::string id;
};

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
