/*
 * Registers the window plug-in's commands, which page script calls to read facts about a window,
 * the monitors and the pointer, and to toggle a window's maximized state. Each row of
 * k_fact_queries becomes a command that resolves its target window, reads the whole WindowFacts
 * once and hands it to that row's answer function. The monitor commands turn backend MonitorFacts
 * into JSON through monitor_json. Every command is registered to run on the event-loop thread, and
 * the constructor adds them all in one add_commands call.
 */
#include "shell/plugins/window/window_plugin.h"

#include <cmath>
#include <utility>

#include "shell/core/app/app.h"
#include "shell/core/bridge/args.h"

namespace shell::window {

namespace {

using Json = nlohmann::json;

Json position_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }

Json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }

// Any theme other than dark is reported as light.
std::string_view theme_name(Theme theme) { return theme == Theme::dark ? "dark" : "light"; }

// The calling window, or the one the optional `label` argument names.
Result<std::shared_ptr<WebviewWindow>> target_window(const Call& call, App& app) {
  // With no label argument the caller's own window label is used, so a page can ask about itself
  // without naming it.
  auto label = SHELL_TRY(optional_arg<std::string>(call, "label"));
  const std::string& name = label ? *label : call.window_label;
  auto window = app.get_webview_window(name);
  // The error text names the label that was looked up, which is the caller's own label when none
  // was passed.
  if (!window) return fail(window_not_found(name));
  return window;
}

// A coordinate: any finite JSON number. The JSON library would also take a boolean as a number.
Result<double> coordinate_arg(const Call& call, std::string_view key) {
  const Json& json = *SHELL_TRY(arg_value(call, key));
  // Non-numbers are rejected with their JSON type name in the message, for example "type must be
  // number, but is string".
  if (!json.is_number()) {
    return std::unexpected(invalid_args(call, key, std::string("type must be number, but is ") + json.type_name()));
  }
  return json.get<double>();
}

// The queries that read one fact of a window.
struct FactQuery {
  std::string_view command;
  // A plain function pointer, so every lambda in the table must capture nothing; that is what lets
  // the array be constexpr.
  Json (*answer)(const WindowFacts& facts);
};

constexpr FactQuery k_fact_queries[] = {
    {"title", [](const WindowFacts& f) { return Json(f.title); }},
    {"inner_position", [](const WindowFacts& f) { return position_json(f.inner_position); }},
    {"outer_position", [](const WindowFacts& f) { return position_json(f.outer_position); }},
    {"inner_size", [](const WindowFacts& f) { return size_json(f.inner_size); }},
    {"outer_size", [](const WindowFacts& f) { return size_json(f.outer_size); }},
    {"scale_factor", [](const WindowFacts& f) { return Json(f.scale_factor); }},
    {"is_fullscreen", [](const WindowFacts& f) { return Json(f.fullscreen); }},
    {"is_minimized", [](const WindowFacts& f) { return Json(f.minimized); }},
    {"is_maximized", [](const WindowFacts& f) { return Json(f.maximized); }},
    {"is_focused", [](const WindowFacts& f) { return Json(f.focused); }},
    {"is_decorated", [](const WindowFacts& f) { return Json(f.decorated); }},
    {"is_resizable", [](const WindowFacts& f) { return Json(f.resizable); }},
    {"is_maximizable", [](const WindowFacts& f) { return Json(f.maximizable); }},
    {"is_minimizable", [](const WindowFacts& f) { return Json(f.minimizable); }},
    {"is_closable", [](const WindowFacts& f) { return Json(f.closable); }},
    {"is_visible", [](const WindowFacts& f) { return Json(f.visible); }},
    {"is_enabled", [](const WindowFacts& f) { return Json(f.enabled); }},
    {"is_always_on_top", [](const WindowFacts& f) { return Json(f.always_on_top); }},
    {"theme", [](const WindowFacts& f) { return Json(theme_name(f.theme)); }},
};

}  // namespace

std::string window_not_found(std::string_view label) {
  return "there is no window with the label `" + std::string(label) + "`";
}

Json monitor_json(const std::optional<MonitorFacts>& monitor) {
  // No monitor becomes JSON null rather than an error.
  if (!monitor) return nullptr;
  return {
      {"name", monitor->name ? Json(*monitor->name) : Json(nullptr)},
      {"size", size_json(monitor->size)},
      {"position", position_json(monitor->position)},
      {"scaleFactor", monitor->scale_factor},
      {"workArea",
       {{"position", position_json(monitor->work_area_position)}, {"size", size_json(monitor->work_area_size)}}},
  };
}

std::optional<MonitorFacts> monitor_at(const std::vector<MonitorFacts>& monitors, double x, double y) {
  for (const MonitorFacts& monitor : monitors) {
    double left = monitor.position.x;
    double top = monitor.position.y;
    // Areas are half-open: the left and top edges are inside, the right and bottom edges are not.
    // With a monitor at (0, 0) of size 1920 × 1080, the point (1919, 0) is on it and (1920, 0) is
    // not, so that point goes to the next monitor in the list or to none.
    if (x >= left && x < left + monitor.size.width && y >= top && y < top + monitor.size.height) return monitor;
  }
  return std::nullopt;
}

namespace {

// The commands, named as pages name them. The platform is asked on the event-loop thread.
namespace commands {

Result<Json> current_monitor(const Call& call, App& app) {
  auto window = SHELL_TRY(target_window(call, app));
  // Both the window lookup and the platform's monitor query can fail; a window with no current
  // monitor yields null through monitor_json.
  return monitor_json(SHELL_TRY(window->current_monitor()));
}

Json primary_monitor(const Call&, App& app) { return monitor_json(app.backend().primary_monitor()); }

Json available_monitors(const Call&, App& app) {
  Json list = Json::array();
  for (const MonitorFacts& monitor : app.backend().monitors()) list.push_back(monitor_json(monitor));
  return list;
}

Result<Json> monitor_from_point(const Call& call, App& app) {
  const double x = SHELL_TRY(coordinate_arg(call, "x"));
  const double y = SHELL_TRY(coordinate_arg(call, "y"));
  // A point on no monitor answers null, not an error.
  return monitor_json(monitor_at(app.backend().monitors(), x, y));
}

Result<Json> cursor_position(const Call&, App& app) {
  auto position = app.backend().cursor_position();
  // Unlike the monitor queries, an unknown cursor position is a failure rather than null.
  if (!position) return fail("the cursor position is unknown: there is no pointer");
  return position_json(*position);
}

std::vector<std::string> get_all_windows(const Call&, App& app) { return app.window_labels(); }

// What a double click on the title bar does: only a window that may change its size and be
// maximized changes.
Result<void> internal_toggle_maximize(const Call& call, App& app) {
  auto window = SHELL_TRY(target_window(call, app));
  auto facts = SHELL_TRY(window->facts());
  // Both flags are needed; a window that cannot be resized or maximized is left as it is and the
  // call still succeeds. Otherwise the current maximized state is flipped, so a maximized window
  // is restored.
  if (facts.resizable && facts.maximizable) SHELL_TRY(window->set_maximized(!facts.maximized));
  return {};
}

}  // namespace commands
}  // namespace

WindowPlugin::WindowPlugin() : Plugin(std::string(k_plugin_name)) {
  std::vector<CommandRow> rows;
  for (const FactQuery& query : k_fact_queries) {
    // Each query's answer pointer is captured by value into its own command closure, which reads
    // all facts and returns only the one its row answers.
    rows.push_back(command(std::string(query.command), RunsOn::loop,
                           [answer = query.answer](const Call& call, App& app) -> Result<Json> {
                             auto window = SHELL_TRY(target_window(call, app));
                             return answer(SHELL_TRY(window->facts()));
                           }));
  }
  rows.push_back(command("current_monitor", RunsOn::loop, commands::current_monitor));
  rows.push_back(command("primary_monitor", RunsOn::loop, commands::primary_monitor));
  rows.push_back(command("available_monitors", RunsOn::loop, commands::available_monitors));
  rows.push_back(command("monitor_from_point", RunsOn::loop, commands::monitor_from_point));
  rows.push_back(command("cursor_position", RunsOn::loop, commands::cursor_position));
  rows.push_back(command("get_all_windows", RunsOn::loop, commands::get_all_windows));
  rows.push_back(command("internal_toggle_maximize", RunsOn::loop, commands::internal_toggle_maximize));
  // The fact queries come first in the rows, then the monitor, cursor, window-list and toggle
  // commands, and all are registered together.
  add_commands(std::move(rows));
}

std::unique_ptr<Plugin> init() { return std::make_unique<WindowPlugin>(); }

}  // namespace shell::window
