#pragma once

// The window plug-in: page script asks about a window (its own, or the one a `label` argument
// names), the monitors and the pointer, and may toggle its window's maximized state the way a
// title bar's button would. Every answer is read from the platform on the event-loop thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app/plugin.h"

namespace shell::window {

inline constexpr std::string_view k_plugin_name = "window";

class WindowPlugin final : public Plugin {
 public:
  WindowPlugin();
};

std::unique_ptr<Plugin> init();

// The text a page gets when it names a window that does not exist (or no longer does).
std::string window_not_found(std::string_view label);

// A monitor as pages see it: {name, size, position, scaleFactor, workArea: {position, size}};
// null for none.
nlohmann::json monitor_json(const std::optional<MonitorFacts>& monitor);

// The monitor whose area holds the point (physical pixels); the first one where areas overlap.
std::optional<MonitorFacts> monitor_at(const std::vector<MonitorFacts>& monitors, double x, double y);

}  // namespace shell::window
