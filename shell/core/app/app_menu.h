#pragma once

// The application's menu bar and its menu-event handlers.

#include <memory>

#include "shell/core/base/error.h"
#include "shell/core/ui/menu.h"

namespace shell {

class App;

// The application's menu bar; null when none was set.
std::shared_ptr<MenuBar> menu(App& app);

// Makes `bar` the application's menu bar, shown on every window, also those opened later (null
// removes it), and returns the menu bar set before, if any. The windows show the bar as it is at
// this call: entries added to it afterwards appear when it is set again. From any thread; fails
// when the event loop has ended.
Result<std::shared_ptr<MenuBar>> set_menu(App& app, std::shared_ptr<MenuBar> bar);

// Handlers are kept for the life of the application; every menu event goes to all of them, in
// registration order, on the event-loop thread.
void on_menu_event(App& app, MenuEventHandler handler);

}  // namespace shell
