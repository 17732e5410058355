#pragma once

// The application's handler for page commands that are not plug-in commands: the two update
// commands, each run as a task on the async runtime.

#include "shell/core/app/app.h"
#include "shell/core/bridge/invocation.h"

namespace pelsor {

inline constexpr std::string_view k_install_command = "install_desktop_update_and_relaunch";

// True when the command was one of ours and its task has been started; the task answers.
bool dispatch_command(shell::Invocation invocation);

// Installs the held update (the process ends there) or, with nothing held, asks for a restart.
shell::Result<void> install_desktop_update_and_relaunch(shell::App& app);

}  // namespace pelsor
