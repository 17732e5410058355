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

std::string_view theme_name(Theme theme) { return theme == Theme::dark ? "dark" : "light"; }

// Runs a query where the platform may be asked, on the event-loop thread, and answers with its
// result.
void query_on_loop(Invocation invocation, std::move_only_function<Result<Json>(const Invocation&, App&)> query) {
  answer_on_loop(std::move(invocation), [query = std::move(query)](const Invocation& invocation) mutable {
    return query(invocation, *invocation.app);
  });
}

// The calling window, or the one the optional `label` argument names.
Result<std::shared_ptr<WebviewWindow>> target_window(const Invocation& invocation, App& app) {
  auto label = optional_arg<std::string>(invocation, "label");
  if (!label) return std::unexpected(label.error());
  const std::string& name = label->has_value() ? **label : invocation.window_label;
  auto window = app.get_webview_window(name);
  if (!window) return fail(window_not_found(name));
  return window;
}

// A coordinate: any finite JSON number. The JSON library would also take a boolean as a number.
Result<double> coordinate_arg(const Invocation& invocation, std::string_view key) {
  auto value = arg_value(invocation, key);
  if (!value) return std::unexpected(value.error());
  const Json& json = **value;
  if (!json.is_number()) {
    return std::unexpected(invalid_args(invocation, key, std::string("type must be number, but is ") + json.type_name()));
  }
  return json.get<double>();
}

// The queries that read one fact of a window.
struct FactQuery {
  std::string_view command;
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
  if (!monitor) return nullptr;
  return {
      {"name", monitor->name ? Json(*monitor->name) : Json(nullptr)},
      {"size", size_json(monitor->size)},
      {"position", position_json(monitor->position)},
      {"scaleFactor", monitor->scale_factor},
      {"workArea", {{"position", position_json(monitor->work_area_position)}, {"size", size_json(monitor->work_area_size)}}},
  };
}

std::optional<MonitorFacts> monitor_at(const std::vector<MonitorFacts>& monitors, double x, double y) {
  for (const MonitorFacts& monitor : monitors) {
    double left = monitor.position.x;
    double top = monitor.position.y;
    if (x >= left && x < left + monitor.size.width && y >= top && y < top + monitor.size.height) return monitor;
  }
  return std::nullopt;
}

WindowPlugin::WindowPlugin() : Plugin(std::string(k_plugin_name)) {
  for (const FactQuery& query : k_fact_queries) {
    add_command(std::string(query.command), [answer = query.answer](Invocation invocation) {
      query_on_loop(std::move(invocation), [answer](const Invocation& invocation, App& app) -> Result<Json> {
        auto window = target_window(invocation, app);
        if (!window) return std::unexpected(window.error());
        auto facts = (*window)->facts();
        if (!facts) return std::unexpected(facts.error());
        return answer(*facts);
      });
    });
  }

  add_command("current_monitor", [](Invocation invocation) {
    query_on_loop(std::move(invocation), [](const Invocation& invocation, App& app) -> Result<Json> {
      auto window = target_window(invocation, app);
      if (!window) return std::unexpected(window.error());
      auto monitor = (*window)->current_monitor();
      if (!monitor) return std::unexpected(monitor.error());
      return monitor_json(*monitor);
    });
  });

  add_command("primary_monitor", [](Invocation invocation) {
    query_on_loop(std::move(invocation),
            [](const Invocation&, App& app) -> Result<Json> { return monitor_json(app.backend().primary_monitor()); });
  });

  add_command("available_monitors", [](Invocation invocation) {
    query_on_loop(std::move(invocation), [](const Invocation&, App& app) -> Result<Json> {
      Json list = Json::array();
      for (const MonitorFacts& monitor : app.backend().monitors()) list.push_back(monitor_json(monitor));
      return list;
    });
  });

  add_command("monitor_from_point", [](Invocation invocation) {
    query_on_loop(std::move(invocation), [](const Invocation& invocation, App& app) -> Result<Json> {
      auto x = coordinate_arg(invocation, "x");
      if (!x) return std::unexpected(x.error());
      auto y = coordinate_arg(invocation, "y");
      if (!y) return std::unexpected(y.error());
      return monitor_json(monitor_at(app.backend().monitors(), *x, *y));
    });
  });

  add_command("cursor_position", [](Invocation invocation) {
    query_on_loop(std::move(invocation), [](const Invocation&, App& app) -> Result<Json> {
      auto position = app.backend().cursor_position();
      if (!position) return fail("the cursor position is unknown: there is no pointer");
      return position_json(*position);
    });
  });

  add_command("get_all_windows", [](Invocation invocation) {
    query_on_loop(std::move(invocation), [](const Invocation&, App& app) -> Result<Json> { return app.window_labels(); });
  });

  // What a double click on the title bar does: only a window that may change its size and be
  // maximized changes.
  add_command("internal_toggle_maximize", [](Invocation invocation) {
    query_on_loop(std::move(invocation), [](const Invocation& invocation, App& app) -> Result<Json> {
      auto window = target_window(invocation, app);
      if (!window) return std::unexpected(window.error());
      auto facts = (*window)->facts();
      if (!facts) return std::unexpected(facts.error());
      if (facts->resizable && facts->maximizable) {
        if (auto done = (*window)->set_maximized(!facts->maximized); !done) return std::unexpected(done.error());
      }
      return nullptr;
    });
  });
}

std::unique_ptr<Plugin> init() { return std::make_unique<WindowPlugin>(); }

}  // namespace shell::window
