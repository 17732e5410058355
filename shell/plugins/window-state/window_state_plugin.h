#pragma once

// The window-state plug-in: remembers each window's size, position and state in a file in the
// application's config folder and gives a window its remembered state when it is created.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app/plugin.h"
#include "shell/plugins/window-state/state_file.h"

namespace shell::window_state {

inline constexpr std::string_view k_plugin_name = "window-state";
inline constexpr std::string_view k_default_filename = ".window-state.json";

// What is restored when a window is created.
using StateFlags = std::uint32_t;
inline constexpr StateFlags k_size = 1u << 0;
inline constexpr StateFlags k_position = 1u << 1;
inline constexpr StateFlags k_maximized = 1u << 2;
inline constexpr StateFlags k_visible = 1u << 3;
inline constexpr StateFlags k_decorations = 1u << 4;
inline constexpr StateFlags k_fullscreen = 1u << 5;
inline constexpr StateFlags k_all_flags = 0x3f;

struct WindowStateOptions {
  StateFlags state_flags = k_all_flags;
  // Labels of windows whose state is neither kept nor restored.
  std::vector<std::string> denylist;
  // Labels of windows whose state is kept but not restored when they are created.
  std::vector<std::string> skip_initial_state;
  // The key of a window's record; none: its label.
  std::function<std::string(std::string_view label)> map_label;
  // The file's name in the application's config folder.
  std::string filename = std::string(k_default_filename);
};

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(WindowStateOptions options = {})
      : Plugin(std::string(k_plugin_name)), options_(std::move(options)) {}

  Result<void> start(App& app, const nlohmann::json* config) override;
  void on_window_event(App& app, const WindowEvent& event) override;
  void on_run_event(App& app, const RunEvent& event) override;

  const WindowStateOptions& options() const { return options_; }
  // None when the config folder cannot be determined: state is then kept for this run only.
  const std::optional<std::filesystem::path>& file() const { return file_; }
  const WindowRecords& records() const { return records_; }

 private:
  // What the plug-in remembers of a window that is open.
  struct Tracked {
    bool maximized_or_fullscreen = false;
    // The record before its last change of size or position, and when that change came.
    std::optional<WindowRecord> before_last_change;
    std::chrono::steady_clock::time_point last_change;
  };

  bool denied(std::string_view label) const;
  std::string key_of(std::string_view label) const;
  void restore(App& app, WebviewWindow& window, const WindowRecord& record) const;
  void update(const std::string& label, WebviewWindow& window);
  void save();

  WindowStateOptions options_;
  std::optional<std::filesystem::path> file_;
  WindowRecords records_;
  std::map<std::string, Tracked, std::less<>> tracked_;
  // Records changed since the file was last written (or read).
  bool dirty_ = false;
};

std::unique_ptr<Plugin> init(WindowStateOptions options = {});

// Whether a window at `position` with `size` would show enough of itself on one of `monitors` for
// the user to reach it.
bool reachable(LogicalPosition position, LogicalSize size, const std::vector<LogicalRect>& monitors);

}  // namespace shell::window_state
