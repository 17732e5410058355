#include "src/host/setup.h"

#include <filesystem>
#include <string>

#include "shell/core/app/webview_window_builder.h"
#include "shell/core/base/fatal.h"
#include "src/host/app_port.h"
#include "src/host/main_window.h"
#include "src/host/menu_bar.h"
#include "src/host/new_window_policy.h"
#include "src/host/user_agent.h"
#include "src/updates/pending_update_path.h"

namespace pelsor {

shell::Result<void> setup_app(shell::App& app) {
  // A file left by an earlier run is never installed; whatever the removal gives is fine.
  if (auto path = pending_update_path(app)) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }

  const auto& version = app.config().version;
  std::string agent = user_agent(version ? std::optional<std::string_view>(*version) : std::nullopt, os_version());

  // start() writes the port cell before it builds the application, so an empty cell means the
  // application was built some other way. The message is a fixed text that says main() for start().
  auto port = app_port();
  if (!port) shell::fatal("Port should be set in main()");
  auto url = shell::Url::parse(loopback_origin(*port));
  if (!url) shell::fatal("the loopback address does not parse: " + url.error().message);

  auto window = shell::WebviewWindowBuilder(app, std::string(k_main_window), std::move(*url))
                    .title(std::string(k_main_window_title))
                    .user_agent(std::move(agent))
                    .inner_size(k_main_window_width, k_main_window_height)
                    .on_new_window(new_window_policy)
                    .build();
  if (!window) return std::unexpected(window.error());

  return extend_menu_bar(app);
}

}  // namespace pelsor
