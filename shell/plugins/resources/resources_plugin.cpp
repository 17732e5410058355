/*
 * Registers one command, "close", run on the event loop, which gives up an entry of the call's
 * resource table, chosen by its "rid" argument.
 */
#include "shell/plugins/resources/resources_plugin.h"

#include "shell/core/bridge/args.h"

namespace shell::resources {

namespace {

Result<void> close(const Call& call) { return call.resources->close(SHELL_TRY(arg_u32(call, "rid"))); }

}  // namespace

ResourcesPlugin::ResourcesPlugin() : Plugin(std::string(k_plugin_name)) {
  add_commands({command("close", RunsOn::loop, close)});
}

std::unique_ptr<Plugin> init() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace shell::resources
