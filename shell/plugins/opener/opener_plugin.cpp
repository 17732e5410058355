#include "shell/plugins/opener/opener_plugin.h"

#include <filesystem>

#include "shell/core/app/app.h"
#include "shell/core/base/fatal.h"
#include "shell/core/bridge/args.h"
#include "shell/core/runtime/file.h"
#include "shell/plugins/opener/default_handler.h"
#include "shell/plugins/opener/links_script.h"
#include "shell/plugins/opener/reveal.h"
#include "shell/plugins/opener/url_scope.h"

namespace shell::opener {

namespace {

namespace fs = std::filesystem;

Result<std::vector<fs::path>> paths_arg(const Invocation& invocation) {
  auto texts = arg<std::vector<std::string>>(invocation, "paths");
  if (!texts) return std::unexpected(texts.error());
  if (texts->empty()) return std::unexpected(invalid_args(invocation, "paths", "the list is empty"));
  std::vector<fs::path> paths;
  for (const std::string& text : *texts) {
    fs::path path = tidy_path(text);
    if (!path.is_absolute()) return std::unexpected(invalid_args(invocation, "paths", "every path must be absolute"));
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace

Result<void> refuse_named_program(const Invocation& invocation) {
  auto with = optional_arg<nlohmann::json>(invocation, "with");
  if (!with) return std::unexpected(with.error());
  if (*with) return fail(std::string(k_named_program_refused));
  return {};
}

std::string url_not_allowed(std::string_view url) {
  return "the opener's scope does not allow opening " + std::string(url);
}

std::string path_not_found(std::string_view path) { return "the path " + std::string(path) + " does not exist"; }

OpenerPlugin::OpenerPlugin(OpenerOptions options) : Plugin(std::string(k_plugin_name)), options_(options) {
  add_command("open_url", [](Invocation invocation) {
    auto url = arg<std::string>(invocation, "url");
    if (!url) return (void)invocation.reply.reject(url.error().message);
    if (auto refused = refuse_named_program(invocation); !refused) {
      return (void)invocation.reply.reject(refused.error().message);
    }
    App& app = *invocation.app;
    std::vector<const ResolvedScope*> scopes = app.command_scopes(invocation);
    scopes.push_back(app.global_scope(k_plugin_name));
    if (!url_allowed(scopes, *url)) return (void)invocation.reply.reject(url_not_allowed(*url));
    // Starting a program may take a while; the window goes on meanwhile. The address is opened
    // in the form it was judged in.
    app.spawn([reply = invocation.reply, url = with_lower_scheme(*url)] { reply.respond(open_with_default_handler(url)); });
  });

  add_command("reveal_item_in_dir", [this](Invocation invocation) {
    auto paths = paths_arg(invocation);
    if (!paths) return (void)invocation.reply.reject(paths.error().message);
    invocation.app->spawn([reply = invocation.reply, files = files_, paths = std::move(*paths)] {
      // Every path is judged by the file scope before anything about it is told: a path outside
      // gets the same answer whether it exists or not.
      std::vector<fs::path> resolved;
      for (const fs::path& path : paths) {
        if (!files) return (void)reply.reject(forbidden_path(path.native()).message);
        auto checked = files->check(path);
        if (!checked) return (void)reply.reject(checked.error().message);
        resolved.push_back(std::move(*checked));
      }
      for (std::size_t i = 0; i < paths.size(); ++i) {
        std::error_code ignored;
        if (!fs::exists(resolved[i], ignored)) return (void)reply.reject(path_not_found(paths[i].string()));
      }
      reply.respond(reveal_in_file_manager(resolved));
    });
  });
}

Result<void> OpenerPlugin::start(App& app, const nlohmann::json*) {
  if (options_.open_links_on_click) add_page_script(std::string(k_open_links_script));
  // The picks of the dialog plug-in: the first plug-in to start makes them.
  app.manage(std::make_shared<PathGrants>());
  files_ = std::make_shared<const PathScope>(app.global_scope("fs"), app.path(),
                                             app.state<std::shared_ptr<PathGrants>>());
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
