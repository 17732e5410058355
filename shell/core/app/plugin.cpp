/*
 * Gives the plug-in hooks empty default bodies and keeps the command table, a name-ordered map
 * whose transparent comparator lets find_command look up by string_view without building a string.
 */
#include "shell/core/app/plugin.h"

namespace shell {

Result<void> Plugin::start(App&, const nlohmann::json*) { return {}; }

void Plugin::on_run_event(App&, const RunEvent&) {}

void Plugin::on_window_event(App&, const WindowEvent&) {}

void Plugin::cleanup(App&) {}

const CommandHandler* Plugin::find_command(std::string_view command) const {
  auto it = commands_.find(command);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Plugin::command_names() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& [name, handler] : commands_) names.push_back(name);
  return names;
}

void Plugin::add_commands(std::vector<CommandRow> rows) {
  for (CommandRow& row : rows) add_command(std::move(row.name), std::move(row.handler));
}

void Plugin::add_command(std::string command, CommandHandler handler) {
  // Registering a name again replaces the earlier handler instead of failing.
  commands_.insert_or_assign(std::move(command), std::move(handler));
}

void Plugin::add_page_script(std::string script) { page_scripts_.push_back(std::move(script)); }

}  // namespace shell
