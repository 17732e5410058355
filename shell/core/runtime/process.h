#pragma once

// The running program's own executable and command line, and starting it again.

#include <filesystem>
#include <string>
#include <vector>

#include "shell/core/base/error.h"

namespace shell {

struct ProcessImage {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // as the process got them, the program name first
};

// Read from /proc/self: the executable the kernel started and the unmodified argument vector.
Result<ProcessImage> current_process();

// Starts `image` as a new process with this process's environment; the new process shares
// nothing with this one but inherited descriptors that are not close-on-exec.
Result<void> spawn_process(const ProcessImage& image);

}  // namespace shell
