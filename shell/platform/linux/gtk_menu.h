#pragma once

// Native GTK menus built from the shell's menu model.

#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "shell/core/ui/menu.h"

namespace shell::linux_gtk {

// Builds a GtkMenuBar for `bar`. Item accelerators are registered in `accel_group` (and shown
// beside the labels); activating an item calls `sink` with the item's id while the sink lives.
GtkWidget* build_menu_bar(const MenuBar& bar, GtkAccelGroup* accel_group,
                          const std::shared_ptr<std::function<void(const MenuEvent&)>>& sink);

// The GDK key and modifiers of an accelerator; key 0 when the key has no keysym here.
struct GdkAccelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};
GdkAccelerator to_gdk(const Accelerator& accelerator);

}  // namespace shell::linux_gtk
