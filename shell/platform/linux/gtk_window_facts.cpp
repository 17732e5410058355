/*
 * Converts GDK's logical window, monitor and pointer measures into the shell's physical units, and
 * reads whether the desktop prefers a dark theme. Each coordinate is multiplied by an integer
 * scale factor in 64 bits and then clamped to the target type's range. Every monitor query builds
 * its facts through monitor_facts, and the backend's monitor and cursor methods only forward to
 * these functions. Nothing here keeps state; each call reads GDK's default display as it is then.
 */
#include "shell/platform/linux/gtk_window_facts.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "shell/core/base/ascii.h"
#include "shell/platform/linux/gobject_ref.h"
#include "shell/platform/linux/gtk_backend.h"

namespace shell::linux_gtk {

namespace {

// A product outside int32's range is pinned to the nearest end instead of wrapping, e.g.
// 1,500,000,000 at scale 2 gives 2,147,483,647.
std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Negative lengths become 0 because sizes are unsigned, e.g. a width of -5 at scale 2 gives 0.
std::uint32_t clamp_u32(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

PhysicalPosition physical_position(int x, int y, int scale) {
  return {clamp_i32(std::int64_t{x} * scale), clamp_i32(std::int64_t{y} * scale)};
}

PhysicalSize physical_size(int width, int height, int scale) {
  return {clamp_u32(std::int64_t{width} * scale), clamp_u32(std::int64_t{height} * scale)};
}

MonitorFacts monitor_facts(GdkMonitor* monitor) {
  MonitorFacts facts;
  // A scale reported below 1 is taken as 1, so the logical numbers pass through unchanged.
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  // X11 names the output (RandR) as the model; that is the name users see in display settings.
  if (const char* model = gdk_monitor_get_model(monitor)) facts.name = model;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  facts.position = physical_position(area.x, area.y, scale);
  facts.size = physical_size(area.width, area.height, scale);
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  facts.work_area_position = physical_position(work.x, work.y, scale);
  facts.work_area_size = physical_size(work.width, work.height, scale);
  facts.scale_factor = scale;
  return facts;
}

std::vector<MonitorFacts> all_monitor_facts() {
  std::vector<MonitorFacts> monitors;
  GdkDisplay* display = gdk_display_get_default();
  // Without a display the list is empty rather than an error.
  if (!display) return monitors;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) monitors.push_back(monitor_facts(monitor));
  }
  return monitors;
}

std::optional<MonitorFacts> primary_monitor_facts() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // Either no display or no primary monitor gives none.
  if (!monitor) return std::nullopt;
  return monitor_facts(monitor);
}

std::optional<PhysicalPosition> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // The scale is that of the monitor under the pointer, 1 when it is over none; e.g. (100, 50) on
  // a scale-2 monitor gives (200, 100).
  int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  return physical_position(x, y, scale);
}

Theme theme_of(GtkSettings* settings) {
  // Without a settings object the theme counts as light.
  if (!settings) return Theme::light;
  gboolean prefer_dark = FALSE;
  GOwned<gchar, g_free> name;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", name.out(), nullptr);
  // The suffix test ignores case, so a theme named "Example-DARK" counts as dark even when the
  // preference flag is off.
  bool dark = prefer_dark || (name && ascii_lower(name.get()).ends_with("-dark"));
  return dark ? Theme::dark : Theme::light;
}

std::vector<MonitorFacts> GtkBackend::monitors() const { return all_monitor_facts(); }

std::optional<MonitorFacts> GtkBackend::primary_monitor() const { return primary_monitor_facts(); }

std::optional<PhysicalPosition> GtkBackend::cursor_position() const { return pointer_position(); }

}  // namespace shell::linux_gtk
