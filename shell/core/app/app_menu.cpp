#include "shell/core/app/app_menu.h"

#include <map>
#include <mutex>

#include "shell/core/app/app.h"

namespace shell {

namespace {

struct AppMenuState {
  std::mutex mutex;
  std::shared_ptr<MenuBar> bar;
  std::map<std::string, std::shared_ptr<MenuBar>, std::less<>> window_bars;
  MenuEventHandlers handlers;
};

// Kept as managed state so that the application needs no field of its own; the first use makes it.
AppMenuState& menu_state(App& app) {
  if (auto* state = app.try_state<std::shared_ptr<AppMenuState>>()) return **state;
  // Two threads may get here at once; manage keeps the first registration.
  app.manage(std::make_shared<AppMenuState>());
  return *app.state<std::shared_ptr<AppMenuState>>();
}

// Where every activation goes: the item's own action (a check item's mark flips first, as the
// user sees it), then the application's handlers.
std::function<void(const MenuEvent&)> sink(App& app, AppMenuState& state) {
  return [&app, &state](const MenuEvent& event) {
    if (event.item) {
      if (event.item->kind() == MenuItemKind::check) event.item->set_checked(!event.item->checked());
      event.item->activated();
    }
    state.handlers.deliver(app, event);
  };
}

}  // namespace

std::shared_ptr<MenuBar> menu(App& app) {
  AppMenuState& state = menu_state(app);
  std::lock_guard lock(state.mutex);
  return state.bar;
}

Result<std::shared_ptr<MenuBar>> set_menu(App& app, std::shared_ptr<MenuBar> bar) {
  AppMenuState& state = menu_state(app);
  return app.run_on_main_thread_and_wait([&app, &state, bar = std::move(bar)]() mutable {
    std::shared_ptr<MenuBar> previous;
    {
      std::lock_guard lock(state.mutex);
      previous = std::exchange(state.bar, bar);
    }
    app.backend().set_menu_bar(bar, sink(app, state));
    return previous;
  });
}

Result<std::shared_ptr<MenuBar>> set_window_menu(App& app, std::string label, std::shared_ptr<MenuBar> bar) {
  AppMenuState& state = menu_state(app);
  auto result = app.run_on_main_thread_and_wait(
      [&app, &state, label = std::move(label), bar = std::move(bar)]() -> Result<std::shared_ptr<MenuBar>> {
        if (auto shown = app.backend().set_window_menu(label, bar, sink(app, state)); !shown) {
          return std::unexpected(shown.error());
        }
        std::lock_guard lock(state.mutex);
        std::shared_ptr<MenuBar> previous;
        if (auto it = state.window_bars.find(label); it != state.window_bars.end()) {
          previous = std::move(it->second);
          state.window_bars.erase(it);
        }
        if (bar) state.window_bars.emplace(label, bar);
        return previous;
      });
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

void forget_window_menu(App& app, std::string_view label) {
  // An application that never set a menu has nothing to forget.
  auto* held = app.try_state<std::shared_ptr<AppMenuState>>();
  if (!held) return;
  AppMenuState& state = **held;
  std::shared_ptr<MenuBar> gone;  // let go once the lock is
  std::lock_guard lock(state.mutex);
  if (auto it = state.window_bars.find(label); it != state.window_bars.end()) {
    gone = std::move(it->second);
    state.window_bars.erase(it);
  }
}

Result<void> popup_menu(App& app, std::string label, std::shared_ptr<const MenuContainer> menu,
                        std::optional<LogicalPosition> at) {
  AppMenuState& state = menu_state(app);
  auto result = app.run_on_main_thread_and_wait(
      [&app, &state, label = std::move(label), menu = std::move(menu), at]() -> Result<void> {
        return app.backend().popup_menu(label, menu, at, sink(app, state));
      });
  if (!result) return std::unexpected(result.error());
  return *result;
}

std::function<void(const MenuEvent&)> menu_event_sink(App& app) { return sink(app, menu_state(app)); }

void on_menu_event(App& app, MenuEventHandler handler) { menu_state(app).handlers.add(std::move(handler)); }

}  // namespace shell
