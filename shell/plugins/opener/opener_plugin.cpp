#include "shell/plugins/opener/opener_plugin.h"

#include <filesystem>

#include "shell/core/app/app.h"
#include "shell/core/base/fatal.h"
#include "shell/core/bridge/args.h"
#include "shell/core/runtime/file.h"
#include "shell/plugins/opener/gio_default_handler.h"
#include "shell/plugins/opener/gio_reveal.h"
#include "shell/plugins/opener/links_script.h"
#include "shell/plugins/opener/url_scope.h"

namespace shell::opener {

namespace {

namespace fs = std::filesystem;

Result<std::vector<fs::path>> paths_arg(const Call& call) {
  auto texts = SHELL_TRY(arg<std::vector<std::string>>(call, "paths"));
  if (texts.empty()) return std::unexpected(invalid_args(call, "paths", "the list is empty"));
  std::vector<fs::path> paths;
  for (const std::string& text : texts) {
    fs::path path = tidy_path(text);
    if (!path.is_absolute()) return std::unexpected(invalid_args(call, "paths", "every path must be absolute"));
    paths.push_back(std::move(path));
  }
  return paths;
}

// The commands, named as pages name them. Starting a program may take a while: they run off the
// event loop.
namespace commands {

Result<void> open_url(const Call& call, App& app) {
  auto url = SHELL_TRY(arg<std::string>(call, "url"));
  SHELL_TRY(refuse_named_program(call));
  std::vector<const ResolvedScope*> scopes = app.command_scopes(call);
  scopes.push_back(app.global_scope(k_plugin_name));
  if (!url_allowed(scopes, url)) return fail(url_not_allowed(url));
  // The address is opened in the form it was judged in.
  return open_with_default_handler(with_lower_scheme(url));
}

Result<void> reveal_item_in_dir(const Call& call, const PathScope* files) {
  auto paths = SHELL_TRY(paths_arg(call));
  // Every path is judged by the file scope before anything about it is told: a path outside
  // gets the same answer whether it exists or not.
  std::vector<fs::path> resolved;
  for (const fs::path& path : paths) {
    if (!files) return std::unexpected(forbidden_path(path.native()));
    resolved.push_back(SHELL_TRY(files->check(path)));
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::error_code ignored;
    if (!fs::exists(resolved[i], ignored)) return fail(path_not_found(paths[i].string()));
  }
  return reveal_in_file_manager(resolved);
}

}  // namespace commands

}  // namespace

Result<void> refuse_named_program(const Call& call) {
  if (SHELL_TRY(optional_arg<nlohmann::json>(call, "with"))) return fail(std::string(k_named_program_refused));
  return {};
}

std::string url_not_allowed(std::string_view url) {
  return "the opener's scope does not allow opening " + std::string(url);
}

std::string path_not_found(std::string_view path) { return "the path " + std::string(path) + " does not exist"; }

OpenerPlugin::OpenerPlugin(OpenerOptions options) : Plugin(std::string(k_plugin_name)), options_(options) {
  add_commands({
      command("open_url", RunsOn::runtime, commands::open_url),
      command("reveal_item_in_dir", RunsOn::runtime,
              [this](const Call& call) { return commands::reveal_item_in_dir(call, files_.get()); }),
  });
}

Result<void> OpenerPlugin::start(App& app, const nlohmann::json*) {
  if (options_.open_links_on_click) add_page_script(std::string(k_open_links_script));
  // The picks of the dialog plug-in: the first plug-in to start makes them.
  app.manage(std::make_shared<PathGrants>());
  files_ =
      std::make_shared<const PathScope>(app.global_scope("fs"), app.path(), app.state<std::shared_ptr<PathGrants>>());
  return {};
}

Result<void> OpenerPlugin::open_url(std::string_view url) const { return open_with_default_handler(url); }

std::unique_ptr<Plugin> init(OpenerOptions options) { return std::make_unique<OpenerPlugin>(options); }

const OpenerPlugin& from(const App& app) {
  const auto* plugin = dynamic_cast<const OpenerPlugin*>(app.plugin(k_plugin_name));
  if (plugin == nullptr) fatal("the opener plug-in is not registered");
  return *plugin;
}

}  // namespace shell::opener
