#pragma once

#include "shell/core/app/app.h"

namespace pelsor {

// Gives the application its menu bar: Help (Check for Updates, Getting Started, Frequently Asked
// Questions), View (Reload), Navigation (Back, Forward) and Developer (Open Web Inspector), and
// registers the five menu-event handlers, each right after its own entries are in place.
shell::Result<void> extend_menu_bar(shell::App& app);

}  // namespace pelsor
