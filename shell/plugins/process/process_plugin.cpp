#include "shell/plugins/process/process_plugin.h"

#include "shell/core/app/app.h"

namespace shell::process {

namespace {

// The page is usually gone before the answer arrives.
Result<void> restart(const Call&, App& app) {
  app.request_restart();
  return {};
}

}  // namespace

ProcessPlugin::ProcessPlugin() : Plugin(std::string(k_plugin_name)) {
  add_commands({command("restart", RunsOn::loop, restart)});
}

std::unique_ptr<Plugin> init() { return std::make_unique<ProcessPlugin>(); }

}  // namespace shell::process
