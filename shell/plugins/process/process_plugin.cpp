#include "shell/plugins/process/process_plugin.h"

#include "shell/core/app/app.h"

namespace shell::process {

ProcessPlugin::ProcessPlugin() : Plugin(std::string(k_plugin_name)) {
  add_command("restart", [](Invocation invocation) {
    invocation.app->request_restart();
    // The page is usually gone before this arrives.
    invocation.reply.resolve(nullptr);
  });
}

std::unique_ptr<Plugin> init() { return std::make_unique<ProcessPlugin>(); }

}  // namespace shell::process
