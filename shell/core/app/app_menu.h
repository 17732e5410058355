#pragma once

// The application's menu bar and its menu-event handlers.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/base/error.h"
#include "shell/core/ui/backend.h"
#include "shell/core/ui/menu.h"

namespace shell {

class App;

// The application's menu bar; null when none was set.
std::shared_ptr<MenuBar> menu(App& app);

// Makes `bar` the application's menu bar, shown on every window, also those opened later (null
// removes it), and returns the menu bar set before, if any. Windows with a menu bar of their own
// keep it. Changes to the bar's entries show at once. From any thread; fails when the event loop
// has ended.
Result<std::shared_ptr<MenuBar>> set_menu(App& app, std::shared_ptr<MenuBar> bar);

// Shows `bar` on the window `label` instead of the application's menu bar (null: the application's
// again) and returns the window's own menu bar set before, if any. From any thread; fails when
// there is no such window or the event loop has ended.
Result<std::shared_ptr<MenuBar>> set_window_menu(App& app, std::string label, std::shared_ptr<MenuBar> bar);

// The window `label` has gone: a menu bar of its own goes with it, so that a later window under
// the same label starts without one. Called by the application on the event-loop thread.
void forget_window_menu(App& app, std::string_view label);

// Pops `menu` up over the window `label` (see Backend::popup_menu). Its activations go where the
// menu bar's do. From any thread.
Result<void> popup_menu(App& app, std::string label, std::shared_ptr<const MenuContainer> menu,
                        std::optional<LogicalPosition> at);

// Where activations of items in a menu that the shell shows elsewhere (a tray icon's) go: as
// those of the menu bar, the item's own action and then the handlers.
std::function<void(const MenuEvent&)> menu_event_sink(App& app);

// Handlers are kept for the life of the application; every menu event goes to all of them, in
// registration order, on the event-loop thread.
void on_menu_event(App& app, MenuEventHandler handler);

}  // namespace shell
