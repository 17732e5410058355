#pragma once

// A tray icon as the platform shows it: an icon, a menu, a tooltip and a title, shown or hidden.
// The core keeps what pages set; the platform only shows it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/ui/menu.h"

namespace shell {

// Where a platform that shows tray icons from files keeps those files: one of the application's
// own folders, whose links are the user's and are followed, and a folder below it that page script
// may reach with the file commands, in which no link is followed.
struct TrayIconFolder {
  std::filesystem::path own;
  std::filesystem::path below;  // relative; empty for the own folder itself

  std::filesystem::path path() const { return below.empty() ? own : own / below; }
};

// An icon the platform made ready to show (Backend::make_tray_icon). What the platform needs for
// it lasts while it is held; the last holder may let it go on any thread, but letting it go may
// touch the disk, so the event-loop thread is not the place to drop the last reference.
class PlatformTrayIcon {
 public:
  virtual ~PlatformTrayIcon() = default;
};

// Everything a tray icon shows when it is made.
struct TrayOptions {
  // Unique among the tray icons of the process; made of letters, digits and '_' only, so that
  // platforms may use it in names of their own.
  std::string platform_id;
  // Made by the same backend (null: no icon).
  std::shared_ptr<const PlatformTrayIcon> icon;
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
  // An icon made by the same backend (null: no icon).
  virtual void set_icon(std::shared_ptr<const PlatformTrayIcon> icon) = 0;
  // What the menu shows follows later changes to its model.
  virtual void set_menu(std::shared_ptr<const MenuContainer> menu) = 0;
  virtual void set_tooltip(std::optional<std::string> tooltip) = 0;
  virtual void set_title(std::optional<std::string> title) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void set_show_menu_on_left_click(bool show) = 0;
};

}  // namespace shell
