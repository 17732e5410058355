#include "shell/plugins/process/process_plugin.h"

namespace shell::process {

std::unique_ptr<Plugin> init() { return std::make_unique<ProcessPlugin>(); }

}  // namespace shell::process
