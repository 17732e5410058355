#pragma once

// The menu plug-in: page script builds menus from the shell's menu model (the one the program's
// own menu bar uses), changes them while they are shown, shows them as the menu bar of every
// window or of one window, or pops them up as context menus. Menus and items are resources of the
// calling webview; arguments name them as {rid, kind}. An item's activations reach the channel
// given when it was made (the item's id is the message) and the application's menu-event handlers.

#include <memory>
#include <string_view>

#include "shell/core/app/plugin.h"
#include "shell/core/ui/menu.h"

namespace shell::menus {

inline constexpr std::string_view k_plugin_name = "menu";

// The kinds as pages name them.
inline constexpr std::string_view k_kind_menu = "Menu";
inline constexpr std::string_view k_kind_submenu = "Submenu";
inline constexpr std::string_view k_kind_item = "MenuItem";
inline constexpr std::string_view k_kind_check = "Check";
inline constexpr std::string_view k_kind_icon = "Icon";
inline constexpr std::string_view k_kind_predefined = "Predefined";

class MenuPlugin final : public Plugin {
 public:
  MenuPlugin();
};

std::unique_ptr<Plugin> init();

// The platform's default menu bar: File, Edit, View, Window and an empty Help submenu (which has
// the shell's reserved Help id), made of predefined items.
std::shared_ptr<MenuBar> default_menu_bar();

}  // namespace shell::menus
