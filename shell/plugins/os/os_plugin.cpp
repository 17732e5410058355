#include "shell/plugins/os/os_plugin.h"

#include <sys/utsname.h>

#include <cerrno>

#include "shell/core/base/os_error.h"

namespace shell::os {

namespace {

// This build runs on Linux only; another system gets its own backend and its own names.
constexpr std::string_view k_platform = "linux";
constexpr std::string_view k_os_type = "linux";

std::string platform(const Call&) { return std::string(k_platform); }
std::string os_type(const Call&) { return std::string(k_os_type); }
Result<std::string> arch(const Call&) { return machine_arch(); }

}  // namespace

Result<std::string> machine_arch() {
  struct utsname names {};
  if (::uname(&names) != 0) return fail(os_error_text(errno));
  return std::string(names.machine);
}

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
