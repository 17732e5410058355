#include "shell/plugins/os/os_plugin.h"

#include "shell/plugins/os/posix_machine.h"

namespace shell::os {

namespace {

// This build runs on Linux only; another system gets its own backend and its own names.
constexpr std::string_view k_platform = "linux";
constexpr std::string_view k_os_type = "linux";

std::string platform(const Call&) { return std::string(k_platform); }
std::string os_type(const Call&) { return std::string(k_os_type); }
Result<std::string> arch(const Call&) { return machine_arch(); }

}  // namespace

OsPlugin::OsPlugin() : Plugin(std::string(k_plugin_name)) {
  add_commands({
      command("platform", RunsOn::loop, platform),
      command("os_type", RunsOn::loop, os_type),
      command("arch", RunsOn::loop, arch),
  });
}

Result<void> OsPlugin::start(App&, const nlohmann::json* config) {
  if (config != nullptr) config_ = *config;
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<OsPlugin>(); }

}  // namespace shell::os
