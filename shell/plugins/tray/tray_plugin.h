#pragma once

// The tray plug-in: page script shows icons in the desktop's tray (notification area), each with
// an optional menu made with the menu plug-in, a tooltip and a title. A tray icon is a resource
// of the webview that made it and has an id of its own, unique in the application, by which any
// page finds or removes it. It stays shown while a resource table holds it: closing its last
// resource, removing it by id or closing its window takes it away.
//
// Icons come as image bytes or as the path of an image file inside the file-access scope. The
// platform gets each as PNG bytes, with the folder for icon files: a private folder below the
// application's cache folder, or the folder a page chose inside the application's own folders. A
// platform whose tray reads icons from files (Linux) writes each one there under a new name.

#include <memory>
#include <string_view>

#include "shell/core/app/plugin.h"

namespace shell::tray {

inline constexpr std::string_view k_plugin_name = "tray";

class TrayPlugin final : public Plugin {
 public:
  TrayPlugin();
  Result<void> start(App& app, const nlohmann::json* config) override;
  void on_run_event(App& app, const RunEvent& event) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

std::unique_ptr<Plugin> init();

}  // namespace shell::tray
