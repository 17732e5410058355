#include "src/host/startup.h"

#include <cstdio>
#include <cstdlib>

#include "context/build_settings.h"
#include "shell/core/base/fatal.h"
#include "shell/core/runtime/path.h"
#include "shell/core/runtime/thread.h"
#include "shell/plugins/app/app_plugin.h"
#include "shell/plugins/deep-link/deep_link_plugin.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/event/event_plugin.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/localhost/localhost_plugin.h"
#include "shell/plugins/menu/menu_plugin.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/os/os_plugin.h"
#include "shell/plugins/path/path_plugin.h"
#include "shell/plugins/process/process_plugin.h"
#include "shell/plugins/resources/resources_plugin.h"
#include "shell/plugins/single-instance/single_instance_plugin.h"
#include "shell/plugins/sql/sql_plugin.h"
#include "shell/plugins/system-shell/system_shell_plugin.h"
#include "shell/plugins/tray/tray_plugin.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "shell/plugins/window-state/window_state_plugin.h"
#include "shell/plugins/window/window_plugin.h"
#include "src/context/create_context.h"
#include "src/host/app_port.h"
#include "src/host/port_memory.h"
#include "src/host/second_instance.h"
#include "src/host/setup.h"
#include "src/updates/command_handler.h"
#include "src/updates/pending_update.h"

namespace pelsor {

namespace {

constexpr std::size_t k_context_stack_size = 8 * 1024 * 1024;

std::optional<std::string> bundle_type() {
  if (build_settings::k_bundle_type.empty()) return std::nullopt;
  return std::string(build_settings::k_bundle_type);
}

}  // namespace

void register_plugins(shell::Builder& builder, std::uint16_t port) {
  builder.plugin(shell::single_instance::init(on_second_instance))
      .plugin(shell::localhost::init(port))
      .plugin(shell::deep_link::init())
      .setup(setup_app)
      .plugin(shell::system_shell::init())
      .plugin(shell::updater::init())
      .plugin(shell::process::init())
      .plugin(shell::fs::init())
      .plugin(shell::os::init())
      .plugin(shell::dialog::init())
      .plugin(shell::opener::init({.open_links_on_click = true}))
      .plugin(shell::sql::init())
      .plugin(shell::window_state::init())
      // The shell's own services for page script.
      .plugin(shell::path::init())
      .plugin(shell::resources::init())
      .plugin(shell::event::init())
      .plugin(shell::app_info::init(bundle_type()))
      .plugin(shell::window::init())
      .plugin(shell::menus::init())
      .plugin(shell::tray::init())
      .manage(PendingUpdate{})
      // The update commands restart the program: only the main window's own pages may send them.
      .invoke_handler(dispatch_command, {loopback_origin(port)});
}

void start(const StartupServices& services) {
  // The context is not built yet; its configuration will carry this same identifier.
  auto local_data = shell::PathResolver(std::string(k_identifier)).app_local_data_dir();
  const auto last_port = local_data ? remembered_port(*local_data) : std::nullopt;
  auto port = services.find_free_port(last_port);
  if (!port) shell::fatal("Failed to find an available port");
  if (auto written = set_app_port(*port); !written) shell::fatal(written.error().message);

  shell::Builder builder;
  register_plugins(builder, *port);

  std::optional<shell::Context> context;
  auto constructed =
      shell::run_thread("context-creation", k_context_stack_size, [&] { context.emplace(services.create_context()); });
  if (!constructed) {
    if (constructed.error().kind == shell::ThreadFailure::Kind::could_not_start) {
      shell::fatal("unable to create thread with 8MiB stack: " + constructed.error().message);
    }
    // The thread has reported why; this line says what it means for the program.
    std::fputs("error: the generated application context failed during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(shell::k_fatal_exit_code);
  }

  // Only the program's own loopback server's pages get the grants that name the loopback host.
  context->runtime_authority.loopback_port = port;

  // The storage folders, the toolkit and the web context are made only once the single-instance
  // claim is this process's: a later launch hands over without touching them, display or not.
  std::optional<WebStorageFolders> web_storage;
  const std::string identifier = context->config.identifier;
  auto app = std::move(builder).build(std::move(*context), [&]() -> shell::Result<std::unique_ptr<shell::Backend>> {
    web_storage = make_web_storage_folders(shell::PathResolver(identifier));
    return services.create_backend(web_storage);
  });
  if (!app) shell::fatal("error while building the application: " + app.error().message);
  // Only the instance that serves gets here: a second launch has handed over during the build.
  if (web_storage && port != last_port) remember_port(web_storage->local_data, *port);
  (*app)->run(on_run_event);
}

}  // namespace pelsor
