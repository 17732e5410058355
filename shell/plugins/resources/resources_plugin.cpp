#include "shell/plugins/resources/resources_plugin.h"

#include "shell/core/bridge/args.h"

namespace shell::resources {

ResourcesPlugin::ResourcesPlugin() : Plugin(std::string(k_plugin_name)) {
  add_command("close", [](Invocation invocation) {
    auto rid = arg_u32(invocation, "rid");
    if (!rid) return (void)invocation.reply.reject(rid.error().message);
    invocation.reply.respond(invocation.resources->close(*rid));
  });
}

std::unique_ptr<Plugin> init() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace shell::resources
