#include "shell/plugins/localhost/localhost_plugin.h"

#include "shell/core/app/app.h"

namespace shell::localhost {

Result<void> LocalhostPlugin::start(App& app, const nlohmann::json*) {
  if (!app.context().assets) return fail("the application has no asset table to serve");
  serving_ = std::make_unique<ServingThread>(*app.context().assets, port_);
  return {};
}

std::unique_ptr<Plugin> init(std::uint16_t port) { return std::make_unique<LocalhostPlugin>(port); }

}  // namespace shell::localhost
