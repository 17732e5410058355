#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "shell/core/app/plugin.h"
#include "shell/core/bridge/channel.h"

namespace shell::app_info {

inline constexpr std::string_view k_plugin_name = "app";

// The shell layer's own version (it is built and released with the program).
std::string_view shell_version();

// Answers what the application is, and keeps the pages' listeners for application events that
// the platform reports (none on this platform so far: they are kept and removed, never called).
class AppPlugin final : public Plugin {
 public:
  // `bundle_type`: the package kind this build was made into ("deb", "rpm" or "appimage"), or
  // none for a program run from its build folder.
  explicit AppPlugin(std::optional<std::string> bundle_type);

 private:
  Result<void> register_listener(const Call& call);
  Result<void> remove_listener(const Call& call);

  std::optional<std::string> bundle_type_;
  mutable std::mutex mutex_;
  // By webview, event name and channel id.
  std::map<std::tuple<std::string, std::string, std::uint64_t>, Channel> listeners_;
};

std::unique_ptr<Plugin> init(std::optional<std::string> bundle_type);

}  // namespace shell::app_info
