// Start-up: choose the loopback port, assemble the application, build the context on a thread of
// its own, build the application and hand the thread over to the event loop.

#include <cstdio>
#include <optional>

#include "shell/core/app.h"
#include "shell/core/fatal.h"
#include "shell/core/thread.h"
#include "shell/platform/free_port.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/plugins/deep-link/deep_link_plugin.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/localhost/localhost_plugin.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/os/os_plugin.h"
#include "shell/plugins/process/process_plugin.h"
#include "shell/plugins/shell-open/shell_open_plugin.h"
#include "shell/plugins/single-instance/single_instance_plugin.h"
#include "shell/plugins/sql/sql_plugin.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "src/context/create_context.h"
#include "src/host/app_port.h"
#include "src/host/second_instance.h"
#include "src/host/setup.h"

namespace {

constexpr std::size_t k_context_stack_size = 8 * 1024 * 1024;

}  // namespace

int main() {
  auto port = shell::platform::find_free_port();
  if (!port) shell::fatal("Failed to find an available port");
  if (auto written = pelsor::set_app_port(*port); !written) shell::fatal(written.error().message);

  shell::Builder builder;
  builder.plugin(std::make_unique<shell::single_instance::SingleInstancePlugin>(pelsor::on_second_instance))
      .plugin(std::make_unique<shell::localhost::LocalhostPlugin>(*port))
      .plugin(std::make_unique<shell::deep_link::DeepLinkPlugin>())
      .setup(pelsor::setup_app)
      .plugin(shell::shell_open::init())
      .plugin(shell::updater::init())
      .plugin(shell::process::init())
      .plugin(shell::fs::init())
      .plugin(shell::os::init())
      .plugin(shell::opener::init({.open_links_on_click = true}))
      .plugin(shell::sql::init());

  std::optional<shell::Context> context;
  auto constructed = shell::run_thread("context-creation", k_context_stack_size,
                                       [&context] { context.emplace(pelsor::create_context()); });
  if (!constructed) {
    if (constructed.error().kind == shell::ThreadFailure::Kind::could_not_start) {
      shell::fatal("unable to create thread with 8MiB stack: " + constructed.error().message);
    }
    std::fputs("error: the generated application context failed during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(shell::k_fatal_exit_code);
  }

  auto backend = shell::linux_gtk::GtkBackend::create();
  if (!backend) shell::fatal("error while building the application: " + backend.error().message);
  auto app = std::move(builder).build(std::move(*context), std::move(*backend));
  if (!app) shell::fatal("error while building the application: " + app.error().message);
  (*app)->run([](shell::App&, const shell::RunEvent&) {});
}
