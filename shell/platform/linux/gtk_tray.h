#pragma once

// Tray icons on Linux: StatusNotifierItems on the session bus through AppIndicator, whose menu is
// a GTK menu built from the shell's menu model and exported by the library. Where no tray host
// watches the bus, the library shows a status icon in the X tray instead.
//
// What an item offers and how the tray's fields map to it: the icon is a PNG file
// (posix_tray_icon_file.h) found through the icon theme path (its folder) by its name without
// ".png"; the tooltip becomes the icon's
// accessible description (items have no tooltip of their own); the title becomes both the item's
// title and the label shown beside the icon; hidden is the status "Passive". The menu opens on
// either click, as the host decides.

#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "shell/core/bridge/invocation.h"
#include "shell/core/ui/tray.h"
#include "shell/platform/linux/gobject_ref.h"
#include "shell/platform/linux/gtk_menu.h"
#include "shell/platform/linux/posix_tray_icon_file.h"

// The indicator library's own type, declared word for word as its header does.
typedef struct _AppIndicator AppIndicator;  // NOLINT(bugprone-reserved-identifier,modernize-use-using)

namespace shell::linux_gtk {

class GtkBackend;

class GtkTray final : public PlatformTray {
 public:
  GtkTray(GtkBackend& backend, const TrayOptions& options, MenuSink sink);
  ~GtkTray() override;
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  void set_icon(std::shared_ptr<const PlatformTrayIcon> icon) override;
  void set_menu(std::shared_ptr<const MenuContainer> menu) override;
  void set_tooltip(std::optional<std::string> tooltip) override;
  void set_title(std::optional<std::string> title) override;
  void set_visible(bool visible) override;
  void set_show_menu_on_left_click(bool) override {}

  // The menu shows its model as it is now.
  void refresh_menu();
  GtkWidget* menu_widget() const { return menu_.get(); }

 private:
  void show_icon();
  void show_menu();

  GtkBackend& backend_;
  GObjectRef<AppIndicator> indicator_;
  GObjectRef<GtkWidget> menu_;  // a reference of our own
  std::shared_ptr<const MenuContainer> model_;
  MenuSink sink_;
  // Held while shown; the core holds it too and lets it go off the event-loop thread.
  std::shared_ptr<const TrayIconFile> icon_;
  std::optional<std::string> tooltip_;
};

// The image in `bytes` as PNG bytes. Refused when its picture is larger than 2048 pixels either
// way (before its pixels are decoded) and when it is a PNG whose data stops early. Any thread.
Result<Bytes> image_to_png(const Bytes& bytes);

}  // namespace shell::linux_gtk
