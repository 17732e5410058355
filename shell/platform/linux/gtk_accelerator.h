#pragma once

// Menu accelerators as GTK registers them: the menu model's keys and modifiers as GDK key values
// (X keysyms) and GDK modifier masks.

#include <gtk/gtk.h>

#include "shell/core/ui/menu.h"

namespace shell::linux_gtk {

struct GdkAccelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};
GdkAccelerator to_gdk(const Accelerator& accelerator);

}  // namespace shell::linux_gtk
