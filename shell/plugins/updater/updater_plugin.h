#pragma once

// The updater plug-in. At start it reads and checks its configuration entry "updater" and keeps
// it for every updater built later; an entry it cannot accept fails the application's build.

#include <memory>
#include <optional>

#include "shell/core/app/plugin.h"
#include "shell/plugins/updater/launcher.h"
#include "shell/plugins/updater/updater_config.h"

namespace shell::updater {

inline constexpr std::string_view k_plugin_name = "updater";

struct UpdaterPluginOptions {
  // Starts installers; none: the system's (tests hand in one that records).
  std::shared_ptr<InstallerLauncher> launcher;
};

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterPluginOptions options = {});

  Result<void> start(App& app, const nlohmann::json* config) override;

  // Valid once the plug-in has started.
  const UpdaterConfig& config() const { return *config_; }
  const std::shared_ptr<InstallerLauncher>& launcher() const { return launcher_; }

 private:
  std::optional<UpdaterConfig> config_;
  std::shared_ptr<InstallerLauncher> launcher_;
};

std::unique_ptr<Plugin> init(UpdaterPluginOptions options = {});

// The registered updater plug-in of `app`. Its absence is a fault of the program (fatal).
const UpdaterPlugin& from(const App& app);

}  // namespace shell::updater
