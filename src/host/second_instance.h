#pragma once

#include <string>
#include <vector>

#include "shell/core/app/app.h"

namespace pelsor {

// A later launch handed over to this instance: bring the main window to the front. What the
// launch passed (its arguments and working folder) is not used.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace pelsor
