/*
 * Keeps the deep link the process was started with. `start` parses the configuration, picks the
 * link from the stored command line and, if there is one, emits it. "get_current" answers with the
 * same one-element list or null.
 */
#include "shell/plugins/deep-link/deep_link_plugin.h"

#include "shell/core/app/app.h"
#include "shell/platform/command_line.h"
#include "shell/plugins/deep-link/deep_link.h"

namespace shell::deep_link {

namespace {

// A list with the single address, or null when there is none.
nlohmann::json as_list(const std::optional<std::string>& link) {
  if (!link) return nullptr;
  return nlohmann::json::array({*link});
}

}  // namespace

DeepLinkPlugin::DeepLinkPlugin(std::vector<std::string> command_line)
    : Plugin(std::string(k_plugin_name)), command_line_(std::move(command_line)) {
  add_commands({command("get_current", RunsOn::loop, [this](const Call&) { return as_list(current_); })});
}

DeepLinkPlugin::DeepLinkPlugin() : DeepLinkPlugin(platform::command_line()) {}

// A configuration error returns before `current_` is written, so it stays empty and nothing is
// emitted.
Result<void> DeepLinkPlugin::start(App& app, const nlohmann::json* config) {
  auto parsed = DeepLinkConfig::parse(config);
  if (!parsed) return std::unexpected(parsed.error());
  current_ = deep_link_from_command_line(command_line_, *parsed);
  if (current_) app.emit(k_new_url_event, as_list(current_));
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<DeepLinkPlugin>(); }

}  // namespace shell::deep_link
