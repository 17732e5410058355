#pragma once

#include "shell/core/app/app.h"

namespace pelsor {

// Runs once when the event loop is ready: removes a leftover pending-update file, opens the main
// window on the loopback server with the program's user agent and new-window rule, then extends
// the menu bar.
shell::Result<void> setup_app(shell::App& app);

}  // namespace pelsor
