#pragma once

// Monitors, the pointer and the theme as GDK and GTK report them, turned into the physical pixels
// pages see. Event-loop thread only.

#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "shell/core/ui/window_facts.h"

namespace shell::linux_gtk {

// GDK measures in application pixels, which the scale factor turns into device pixels.
PhysicalPosition physical_position(int x, int y, int scale);
PhysicalSize physical_size(int width, int height, int scale);

MonitorFacts monitor_facts(GdkMonitor* monitor);
std::vector<MonitorFacts> all_monitor_facts();
std::optional<MonitorFacts> primary_monitor_facts();
std::optional<PhysicalPosition> pointer_position();

// Dark when the settings ask applications for the dark variant or name a dark theme.
Theme theme_of(GtkSettings* settings);

}  // namespace shell::linux_gtk
