// Started by web_storage_gui_test: web_storage_probe DATA CACHE URL SCRIPT...
// For each script in turn it builds an application on a fresh GTK backend whose website data goes
// to DATA and CACHE (both empty: none), opens URL in the main window, runs the script in the page
// and prints its result as one line of JSON. Every application but the last is taken down with its
// backend; the last one ends the process as the program does, backend and all left standing.
// Exit code 0 when every script ran.

#include <cstdio>
#include <optional>
#include <string>

#include "shell/core/app/app.h"
#include "shell/core/app/webview_window_builder.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "tests/gui/gui_support.h"
#include "tests/support/test_backend.h"

namespace {

using namespace shell;

std::unique_ptr<App> build(const std::optional<linux_gtk::WebsiteDataFolders>& folders, const std::string& url,
                           const std::string& script) {
  auto backend = linux_gtk::GtkBackend::create({.website_data = folders});
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().message.c_str());
    return nullptr;
  }
  Builder builder;
  builder.setup([url, script](App& app) -> Result<void> {
    auto window = WebviewWindowBuilder(app, "main", *Url::parse(url)).build();
    if (!window) return std::unexpected(window.error());
    WebKitWebView* view = dynamic_cast<linux_gtk::GtkWebviewWindow&>(**window).web_view();
    if (!testing::wait_for_document(view, url)) return fail("the page did not load");
    auto result = testing::call_js(view, script);
    if (!result) return std::unexpected(result.error());
    std::printf("%s\n", result->dump().c_str());
    std::fflush(stdout);
    app.exit(0);
    return {};
  });
  auto app = std::move(builder).build(testing::test_context(), std::move(*backend));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return nullptr;
  }
  return std::move(*app);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  std::optional<linux_gtk::WebsiteDataFolders> folders;
  if (*argv[1]) folders = linux_gtk::WebsiteDataFolders{argv[1], argv[2]};
  const std::string url = argv[3];
  for (int i = 4; i < argc; ++i) {
    auto app = build(folders, url, argv[i]);
    if (!app) return 1;
    if (i + 1 == argc) app->run(nullptr);
    if (app->run_return(nullptr) != 0) return 1;
  }
}
