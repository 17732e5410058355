// Started by process_plugin_gui_test: process_plugin_probe RECORD URL. The first run opens URL
// in the main window with the process plug-in and the program's own access tables, and the page
// asks for a restart; the run the restart starts records its arguments and ends. Every step goes
// into RECORD.

#include <fstream>
#include <string>

#include "shell/core/app/app.h"
#include "shell/core/app/webview_window_builder.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "shell/plugins/process/process_plugin.h"
#include "src/context/create_context.h"
#include "tests/gui/gui_support.h"

namespace {

std::string record_path;

void record(const std::string& line) { std::ofstream(record_path, std::ios::app) << line << "\n"; }

int runs_so_far() {
  std::ifstream file(record_path);
  int runs = 0;
  for (std::string line; std::getline(file, line);) runs += line.starts_with("run ");
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  record_path = argv[1];
  const std::string url = argv[2];
  int run = runs_so_far();
  record("run " + std::to_string(run) + " " + argv[1] + "|" + url);
  if (run > 0) return 0;

  auto backend = shell::linux_gtk::GtkBackend::create();
  if (!backend) return 3;
  shell::Builder builder;
  builder.plugin(shell::process::init());
  builder.setup([url](shell::App& app) -> shell::Result<void> {
    auto window = shell::WebviewWindowBuilder(app, "main", *shell::Url::parse(url)).build();
    if (!window) return std::unexpected(window.error());
    WebKitWebView* view = dynamic_cast<shell::linux_gtk::GtkWebviewWindow&>(**window).web_view();
    if (!shell::testing::wait_for_page(view, url)) return shell::fail("the page did not load");
    auto refused = shell::testing::call_js(view, R"(
      try { await window.__PELSOR_IPC__.invoke('plugin:process|exit', {code: 3}); return 'ended'; }
      catch (e) { return e; })");
    record("exit refused: " + (refused ? refused->dump() : refused.error().message));
    // The restart ends this process, maybe before the script's answer comes back: the record of
    // the run that follows tells whether it worked.
    (void)shell::testing::call_js(view, "window.__PELSOR_IPC__.invoke('plugin:process|restart', {}); return 0;");
    return {};
  });
  auto app = std::move(builder).build(pelsor::create_context(), std::move(*backend));
  if (!app) return 4;
  (*app)->run([](shell::App&, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::exit_requested) {
      record("exit requested " + std::to_string(*event.exit_code));
    }
    if (event.kind == shell::RunEvent::Kind::exit) record("exit");
  });
}
