#pragma once

// A tray icon as the platform shows it: an icon, a menu, a tooltip and a title, shown or hidden.
// The core keeps what pages set; the platform only shows it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/ui/menu.h"

namespace shell {

// Everything a tray icon shows when it is made.
struct TrayOptions {
  // Unique among the tray icons of the process; made of letters, digits and '_' only, so that
  // platforms may use it in names of their own.
  std::string platform_id;
  // A PNG file (none: no icon). The platform may keep reading it while it is shown, so a new
  // icon comes in a file of another name.
  std::optional<std::filesystem::path> icon;
  std::shared_ptr<const MenuContainer> menu;  // null: no menu
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  bool visible = true;
  bool show_menu_on_left_click = true;
};

// Event-loop thread only; dropping it takes the icon away.
class PlatformTray {
 public:
  virtual ~PlatformTray() = default;
  virtual void set_icon(std::optional<std::filesystem::path> icon) = 0;
  // What the menu shows follows later changes to its model.
  virtual void set_menu(std::shared_ptr<const MenuContainer> menu) = 0;
  virtual void set_tooltip(std::optional<std::string> tooltip) = 0;
  virtual void set_title(std::optional<std::string> title) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void set_show_menu_on_left_click(bool show) = 0;
};

}  // namespace shell
