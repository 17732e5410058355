#pragma once

// Native GTK menus built from the shell's menu model, kept in step with it.

#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "shell/core/ui/menu.h"
#include "shell/platform/linux/gtk_accelerator.h"

namespace shell::linux_gtk {

using MenuSink = std::shared_ptr<std::function<void(const MenuEvent&)>>;

// Builds a GtkMenuBar for `bar`. Item accelerators are registered in `accel_group` (and shown
// beside the labels); activating an item calls `sink` with the item's id while the sink lives.
GtkWidget* build_menu_bar(const MenuBar& bar, GtkAccelGroup* accel_group, const MenuSink& sink);
// The same for a menu that pops up (a GtkMenu).
GtkWidget* build_menu(const MenuContainer& menu, GtkAccelGroup* accel_group, const MenuSink& sink);

// Brings a menu shell that build_menu_bar or build_menu made for `container` in line with the
// model as it is now. Widgets of entries that are still there in the same order are updated in
// place (an open menu stays open); a level whose entries changed is built again.
void sync_menu(GtkMenuShell* shell, const MenuContainer& container, GtkAccelGroup* accel_group, const MenuSink& sink);

}  // namespace shell::linux_gtk
