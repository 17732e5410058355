// bridge_round_trip [CALLS]: the round trip of a small command from page script through the
// command bridge and back (invoke → ipc request → access check → handler → answer → promise), as
// p50 and p99 over CALLS sequential calls, for a page of the shell's own scheme and for a page on
// the loopback server (http://localhost:PORT, as the program's pages are). Needs a display:
// bench/bridge_round_trip.sh runs it on a private Xvfb.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/app/app.h"
#include "shell/platform/free_port.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "shell/plugins/localhost/asset_server.h"
#include "bench/page_driver.h"
#include "tests/support/memory_assets.h"

namespace {

using pelsor::bench::run_js;
using pelsor::bench::wait_loaded;

using Json = nlohmann::json;

using Clock = std::chrono::steady_clock;

// The page's clock is coarsened to whole milliseconds, so the round trips are timed here: the calls
// are sequential, so the time between two arrivals is one whole round trip (answer back to the
// page, promise resolved, next request in).
std::vector<Clock::time_point> g_arrivals;

class BenchPlugin : public shell::Plugin {
 public:
  BenchPlugin() : Plugin("bench") {
    add_command("ping", [](shell::Invocation invocation) {
      const auto* args = std::get_if<Json>(&invocation.payload);
      if (args && args->value("measure", false)) g_arrivals.push_back(Clock::now());
      invocation.reply.resolve(Json{{"pong", true}});
    });
  }
};

shell::RuntimeAuthority authority() {
  shell::RuntimeAuthority a;
  const std::vector<std::string> any = {"*"};
  a.allowed_commands["plugin:bench|ping"] = {*shell::ResolvedCommand::compile(std::nullopt, any, {}),
                                             *shell::ResolvedCommand::compile("http://localhost:*", any, {})};
  return a;
}

struct Figures {
  double p50, p99, mean;
};

// Runs the calls in the page and returns the round trips' percentiles in milliseconds.
Figures measure(WebKitWebView* view, int calls) {
  run_js(view, "for (let i = 0; i < 200; ++i) await window.__PELSOR_IPC__.invoke('plugin:bench|ping', {i}); return 0;");
  g_arrivals.clear();
  run_js(view, "for (let i = 0; i < " + std::to_string(calls + 1) +
                   "; ++i) await window.__PELSOR_IPC__.invoke('plugin:bench|ping', {i, measure: true}); return 0;");
  std::vector<double> trips;
  for (std::size_t i = 1; i < g_arrivals.size(); ++i) {
    trips.push_back(std::chrono::duration<double, std::milli>(g_arrivals[i] - g_arrivals[i - 1]).count());
  }
  if (trips.empty()) throw std::runtime_error("no round trips were measured");
  double total = 0;
  for (double t : trips) total += t;
  std::sort(trips.begin(), trips.end());
  auto at = [&](double q) { return trips[std::min(trips.size() - 1, std::size_t(q * trips.size()))]; };
  return {at(0.5), at(0.99), total / trips.size()};
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
  const std::map<std::string, std::string> files = {{"/index.html", "<!doctype html><title>bench</title>"}};
  pelsor::testing::MemoryAssets assets(files);
  auto port = shell::platform::find_free_port();
  if (!port) {
    std::fprintf(stderr, "no free port\n");
    return 1;
  }
  auto server = shell::localhost::AssetServer::start(assets, *port);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message.c_str());
    return 1;
  }
  auto backend = shell::linux_gtk::GtkBackend::create({.assets = &assets});
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().message.c_str());
    return 1;
  }
  shell::Context context;
  context.config.identifier = "io.example.bridge-bench";
  context.runtime_authority = authority();
  shell::Builder builder;
  builder.plugin(std::make_unique<BenchPlugin>());
  int status = 0;
  builder.setup([&](shell::App& app) -> shell::Result<void> {
    auto window = app.create_webview_window({.label = "main", .url = *shell::Url::parse("pelsor://localhost/")});
    if (!window) return std::unexpected(window.error());
    WebKitWebView* view = dynamic_cast<shell::linux_gtk::GtkWebviewWindow*>(window->get())->web_view();
    try {
      const std::string pages[] = {"pelsor://localhost/", "http://localhost:" + std::to_string(*port) + "/"};
      for (const std::string& page : pages) {
        webkit_web_view_load_uri(view, page.c_str());
        wait_loaded(view, page);
        Figures figures = measure(view, calls);
        std::printf("%-28s calls %d  p50 %.3f ms  p99 %.3f ms  mean %.3f ms\n", page.c_str(), calls, figures.p50,
                    figures.p99, figures.mean);
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bench failed: %s\n", error.what());
      status = 1;
    }
    app.exit(status);
    return {};
  });
  auto app = std::move(builder).build(std::move(context), std::move(*backend));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return 1;
  }
  return (*app)->run_return(nullptr);
}
