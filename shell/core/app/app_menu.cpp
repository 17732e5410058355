#include "shell/core/app/app_menu.h"

#include <mutex>

#include "shell/core/app/app.h"

namespace shell {

namespace {

struct AppMenuState {
  std::mutex mutex;
  std::shared_ptr<MenuBar> bar;
  MenuEventHandlers handlers;
};

// Kept as managed state so that the application needs no field of its own; the first use makes it.
AppMenuState& menu_state(App& app) {
  if (auto* state = app.try_state<std::shared_ptr<AppMenuState>>()) return **state;
  // Two threads may get here at once; manage keeps the first registration.
  app.manage(std::make_shared<AppMenuState>());
  return *app.state<std::shared_ptr<AppMenuState>>();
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
    app.backend().set_menu_bar(bar, [&app, &state](const MenuEvent& event) { state.handlers.deliver(app, event); });
    return previous;
  });
}

void on_menu_event(App& app, MenuEventHandler handler) { menu_state(app).handlers.add(std::move(handler)); }

}  // namespace shell
