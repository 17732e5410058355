#include "shell/plugins/dialog/dialog_plugin.h"

#include "shell/core/app/app.h"

namespace shell::dialog {

Result<void> DialogPlugin::start(App& app, const nlohmann::json*) {
  app.manage(DialogService(app.backend(), app.package_info().name));
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<DialogPlugin>(); }

DialogService& service(App& app) { return app.state<DialogService>(); }

}  // namespace shell::dialog
