#include "shell/plugins/window-state/window_state_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "shell/core/app/app.h"

namespace shell::window_state {

namespace {

// How much of a window must lie on a monitor (each way, or the whole window when it is smaller)
// for its saved position to be used.
constexpr int k_reachable_extent = 50;
// A saved size below this, either way, is no size a person gave the window: such a record is not
// restored at all, so that a window does not come back as a sliver without a frame to grab.
constexpr std::uint32_t k_smallest_restored = 100;

// Some window managers report the move or resize that maximizing causes before they report the
// maximized state; a change of geometry this shortly before the state counts as part of it.
constexpr auto k_state_change_slack = std::chrono::milliseconds(250);

std::uint32_t to_pixels(double value) {
  if (!(value > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(std::lround(value), static_cast<long>(UINT32_MAX)));
}

void report_problem(const std::string& message) {
  std::fprintf(stderr, "window-state: %s\n", message.c_str());
  std::fflush(stderr);
}

}  // namespace

bool reachable(LogicalPosition position, LogicalSize size, const std::vector<LogicalRect>& monitors) {
  long width = std::max(1L, std::lround(size.width));
  long height = std::max(1L, std::lround(size.height));
  long need_x = std::min<long>(k_reachable_extent, width);
  long need_y = std::min<long>(k_reachable_extent, height);
  for (const LogicalRect& monitor : monitors) {
    long left = std::max<long>(position.x, monitor.x);
    long right = std::min<long>(static_cast<long>(position.x) + width, static_cast<long>(monitor.x) + monitor.width);
    long top = std::max<long>(position.y, monitor.y);
    long bottom = std::min<long>(static_cast<long>(position.y) + height, static_cast<long>(monitor.y) + monitor.height);
    if (right - left >= need_x && bottom - top >= need_y) return true;
  }
  return false;
}

Result<void> WindowStatePlugin::start(App& app, const nlohmann::json*) {
  auto folder = app.path().app_config_dir();
  if (!folder) {
    report_problem("window state is not kept: " + folder.error().message);
    return {};
  }
  file_ = *folder / options_.filename;
  auto records = read_records(*file_);
  if (!records) {
    // Left as it is until there is new state to write: the user may want to look at it.
    report_problem("saved window state ignored: " + records.error().message);
    return {};
  }
  records_ = std::move(*records);
  return {};
}

bool WindowStatePlugin::denied(std::string_view label) const {
  return std::ranges::find(options_.denylist, label) != options_.denylist.end();
}

std::string WindowStatePlugin::key_of(std::string_view label) const {
  return options_.map_label ? options_.map_label(label) : std::string(label);
}

void WindowStatePlugin::on_window_event(App& app, const WindowEvent& event) {
  if (denied(event.label)) return;
  switch (event.kind) {
    case WindowEvent::Kind::created: {
      tracked_[event.label] = Tracked{};
      bool skipped = std::ranges::find(options_.skip_initial_state, event.label) != options_.skip_initial_state.end();
      auto record = records_.find(key_of(event.label));
      if (!skipped && record != records_.end() && event.window) restore(app, *event.window, record->second);
      break;
    }
    case WindowEvent::Kind::moved:
    case WindowEvent::Kind::resized:
    case WindowEvent::Kind::state_changed:
    case WindowEvent::Kind::close_requested:
      if (event.window) update(event.label, *event.window);
      break;
    case WindowEvent::Kind::destroyed:
      tracked_.erase(event.label);
      save();
      break;
  }
}

void WindowStatePlugin::on_run_event(App& app, const RunEvent& event) {
  if (event.kind != RunEvent::Kind::exit) return;
  for (const auto& [label, tracked] : std::map(tracked_)) {
    if (auto window = app.get_webview_window(label)) update(label, *window);
  }
  save();
}

void WindowStatePlugin::restore(App& app, WebviewWindow& window, const WindowRecord& record) const {
  const StateFlags flags = options_.state_flags;
  bool has_size = record.width > 0 && record.height > 0;
  if (has_size && (record.width < k_smallest_restored || record.height < k_smallest_restored)) {
    report_problem("saved state of a window ignored: its size " + std::to_string(record.width) + " x " +
                   std::to_string(record.height) + " is too small");
    return;
  }
  const std::vector<LogicalRect> areas = app.backend().monitor_areas();
  // A maximized or fullscreen window is placed where it goes back to when it leaves that state.
  bool away = record.maximized || record.fullscreen;
  LogicalPosition position = away ? LogicalPosition{record.prev_x, record.prev_y} : LogicalPosition{record.x, record.y};
  LogicalSize size{static_cast<double>(record.width), static_cast<double>(record.height)};
  const bool sized = (flags & k_size) && has_size;
  if (!sized) {
    if (auto geometry = window.geometry()) size = geometry->inner_size;
  }
  // The monitor the window comes back on: the one its saved place reaches, else the largest. Its
  // work area bounds what is restored, whatever the file says.
  const LogicalRect* home = nullptr;
  for (const LogicalRect& area : areas) {
    if ((flags & k_position) && reachable(position, size, {area})) {
      home = &area;
      break;
    }
  }
  const bool placed = home != nullptr;
  if (!home) {
    for (const LogicalRect& area : areas) {
      if (!home || static_cast<long>(area.width) * area.height > static_cast<long>(home->width) * home->height) {
        home = &area;
      }
    }
  }
  if (home) {
    size.width = std::min(size.width, static_cast<double>(std::max(home->width, 1)));
    size.height = std::min(size.height, static_cast<double>(std::max(home->height, 1)));
  }
  // The setters below fail only for a window that has closed meanwhile: there is nothing left to
  // restore then, so their results are let go.
  if (flags & k_decorations) (void)window.set_decorated(record.decorated);
  if (sized) (void)window.set_inner_size(size);
  // A monitor that has gone since would leave the window out of sight: it keeps its default place.
  // On the monitor it comes back to, its top left corner (where its title bar is) lies in the work
  // area, so that it can always be taken hold of; the rest may reach past the edges as before.
  if (placed) {
    const long right = static_cast<long>(home->x) + home->width - std::min<long>(k_reachable_extent, home->width);
    const long bottom = static_cast<long>(home->y) + home->height - std::min<long>(k_reachable_extent, home->height);
    position.x = static_cast<int>(std::clamp<long>(position.x, home->x, std::max<long>(right, home->x)));
    position.y = static_cast<int>(std::clamp<long>(position.y, home->y, std::max<long>(bottom, home->y)));
    (void)window.set_outer_position(position);
  }
  if ((flags & k_maximized) && record.maximized) (void)window.set_maximized(true);
  if ((flags & k_fullscreen) && record.fullscreen) (void)window.set_fullscreen(true);
  // Windows are created shown. A saved hidden state is not applied: this program's windows have no
  // other way back on screen, so hiding one at start would look like a program that never started.
}

void WindowStatePlugin::update(const std::string& label, WebviewWindow& window) {
  auto geometry = window.geometry();
  if (!geometry) return;
  auto now = std::chrono::steady_clock::now();
  Tracked& tracked = tracked_[label];
  std::string key = key_of(label);
  auto [entry, added] = records_.try_emplace(key);
  WindowRecord& record = entry->second;
  const WindowRecord before = record;

  bool away = geometry->maximized || geometry->fullscreen;
  std::int32_t x = geometry->outer_position.x;
  std::int32_t y = geometry->outer_position.y;
  if (!away) {
    std::uint32_t width = to_pixels(geometry->inner_size.width);
    std::uint32_t height = to_pixels(geometry->inner_size.height);
    if (added || record.width != width || record.height != height || record.x != x || record.y != y ||
        record.prev_x != x || record.prev_y != y) {
      if (!added) tracked.before_last_change = record;
      tracked.last_change = now;
      record.width = width;
      record.height = height;
      record.prev_x = x;
      record.prev_y = y;
    }
  } else {
    if (added) {
      // Nothing is known of its ordinary geometry: it goes back to where it is now.
      record.width = to_pixels(geometry->inner_size.width);
      record.height = to_pixels(geometry->inner_size.height);
      record.prev_x = x;
      record.prev_y = y;
    } else if (!tracked.maximized_or_fullscreen && tracked.before_last_change &&
               now - tracked.last_change <= k_state_change_slack) {
      // That last change was the window growing into its new state, not the user's own size.
      record.width = tracked.before_last_change->width;
      record.height = tracked.before_last_change->height;
      record.prev_x = tracked.before_last_change->prev_x;
      record.prev_y = tracked.before_last_change->prev_y;
    }
    tracked.before_last_change.reset();
  }
  record.x = x;
  record.y = y;
  tracked.maximized_or_fullscreen = away;
  record.maximized = geometry->maximized;
  record.fullscreen = geometry->fullscreen;
  record.visible = geometry->visible;
  record.decorated = geometry->decorated;
  if (added || record != before) dirty_ = true;
}

void WindowStatePlugin::save() {
  if (!dirty_ || !file_) return;
  if (auto written = write_records(*file_, records_); !written) {
    report_problem("window state not saved: " + written.error().message);
    return;
  }
  dirty_ = false;
}

std::unique_ptr<Plugin> init(WindowStateOptions options) {
  return std::make_unique<WindowStatePlugin>(std::move(options));
}

}  // namespace shell::window_state
