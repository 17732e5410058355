#pragma once

#include <string>
#include <vector>

namespace shell::platform {

// The process's command line as it was started: the program name as invoked, then the arguments.
const std::vector<std::string>& command_line();

// The current folder as UTF-8 text; empty when it cannot be determined or is not valid UTF-8.
std::string current_folder_text();

}  // namespace shell::platform
