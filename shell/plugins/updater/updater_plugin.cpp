/*
 * Registers the four updater commands to run off the event loop. At start it parses the
 * configuration entry; any error is wrapped with the plug-in's name, which fails the start.
 * config_ stays empty until parsing succeeds. from() finds the registered plug-in by name so that
 * commands can reach its configuration and launcher.
 */
#include "shell/plugins/updater/updater_plugin.h"

#include "shell/core/app/app.h"
#include "shell/core/app/plugin_config.h"
#include "shell/core/base/fatal.h"
#include "shell/plugins/updater/updater_commands.h"

namespace shell::updater {

// With no launcher given in the options, the system launcher is used.
UpdaterPlugin::UpdaterPlugin(UpdaterPluginOptions options)
    : Plugin(std::string(k_plugin_name)),
      launcher_(options.launcher ? std::move(options.launcher) : system_launcher()) {
  // The release feed and the download may take long; the event loop does not wait for them.
  add_commands({
      command("check", RunsOn::runtime, commands::check),
      command("download", RunsOn::runtime, commands::download),
      command("install", RunsOn::runtime, commands::install),
      command("download_and_install", RunsOn::runtime, commands::download_and_install),
  });
}

Result<void> UpdaterPlugin::start(App&, const nlohmann::json* config) {
  auto parsed = UpdaterConfig::parse(config);
  // On failure config_ stays unset, so config() must not be called afterwards.
  if (!parsed) return std::unexpected(plugin_config::invalid_entry(name(), parsed.error().message));
  config_ = std::move(*parsed);
  return {};
}

std::unique_ptr<Plugin> init(UpdaterPluginOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

const UpdaterPlugin& from(const App& app) {
  // A plug-in registered under this name but of another type counts as absent, which is fatal.
  const auto* plugin = dynamic_cast<const UpdaterPlugin*>(app.plugin(k_plugin_name));
  if (plugin == nullptr) fatal("the updater plug-in is not registered");
  return *plugin;
}

}  // namespace shell::updater
