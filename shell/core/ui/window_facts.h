#pragma once

// What a platform reports about a window and about the monitors, for pages that ask. Sizes and
// positions are physical (device) pixels: logical pixels times the scale factor.

#include <cstdint>
#include <optional>
#include <string>

namespace shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

enum class Theme { light, dark };

struct WindowFacts {
  std::string title;
  // The content: the page's area, without the frame and without the program's menu bar.
  PhysicalPosition inner_position;
  PhysicalSize inner_size;
  // The whole window with its frame.
  PhysicalPosition outer_position;
  PhysicalSize outer_size;
  double scale_factor = 1;
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool enabled = true;
  bool always_on_top = false;
  Theme theme = Theme::light;

  friend bool operator==(const WindowFacts&, const WindowFacts&) = default;
};

struct MonitorFacts {
  std::optional<std::string> name;  // none when the platform gives it none
  PhysicalPosition position;
  PhysicalSize size;
  // The part that windows may take: without panels and docks.
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1;

  friend bool operator==(const MonitorFacts&, const MonitorFacts&) = default;
};

}  // namespace shell
