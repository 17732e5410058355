#pragma once

// The dialog plug-in: the message-dialog service for the program's own code, kept as the
// application's managed state (`app.state<DialogService>()`). Its handle is a small value that
// may be copied into tasks; dialogs it shows stand on their own and carry the application's name
// as their title unless they set one.

#include <memory>
#include <string_view>

#include "shell/core/ui/dialog.h"
#include "shell/core/app/plugin.h"

namespace shell::dialog {

inline constexpr std::string_view k_plugin_name = "dialog";

class DialogPlugin final : public Plugin {
 public:
  DialogPlugin() : Plugin(std::string(k_plugin_name)) {}

  Result<void> start(App& app, const nlohmann::json* config) override;
};

std::unique_ptr<Plugin> init();

// The service the plug-in registered; fatal when the plug-in is not registered.
DialogService& service(App& app);

}  // namespace shell::dialog
