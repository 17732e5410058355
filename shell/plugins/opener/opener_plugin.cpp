#include "shell/plugins/opener/opener_plugin.h"

#include "shell/core/app/app.h"
#include "shell/core/base/fatal.h"
#include "shell/plugins/opener/default_handler.h"
#include "shell/plugins/opener/links_script.h"

namespace shell::opener {

Result<void> OpenerPlugin::start(App&, const nlohmann::json*) {
  if (options_.open_links_on_click) add_page_script(std::string(k_open_links_script));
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
