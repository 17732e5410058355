// bridge_round_trip [CALLS]: the round trip of a small command from page script through the
// command bridge and back (invoke → ipc request → access check → handler → answer → promise), as
// p50 and p99 over CALLS sequential calls, for a page of the shell's own scheme and for a page on
// the loopback server (http://localhost:PORT, as the program's pages are). Beside it, on the
// loopback page, the engine's floor: the same request (POST, the same header and body) on a scheme
// whose handler answers at once without looking at anything, CALLS awaited one by one and CALLS
// issued without awaiting, best of three, with the processor time each call took. Needs a
// display: bench/bridge_round_trip.sh runs it on a private Xvfb.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench/page_driver.h"
#include "shell/core/app/app.h"
#include "shell/platform/free_port.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "shell/plugins/localhost/asset_server.h"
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

// The same request as the bridge's invoke makes, and the same reading of the answer.
constexpr const char* k_bare_call = R"(const bare = (i) => fetch('bare://localhost/plugin%3Abench%7Cping', {
    method: 'POST', headers: {'X-Pelsor-Bridge': 'x'}, body: JSON.stringify({i})})
  .then(r => r.text()).then(JSON.parse);
const ping = (i) => window.__PELSOR_IPC__.invoke('plugin:bench|ping', {i});
)";

// The processor time used so far by this process and every process it started (the engine's web
// and network processes), in seconds: on a shared machine the time a call costs is steadier than
// how many calls fit in a second.
double tree_cpu_seconds() {
  std::map<int, std::pair<int, double>> processes;  // pid → parent, seconds
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> values;
    while (fields >> field && values.size() < 13) values.push_back(field);
    if (values.size() < 13) continue;
    // After the name: state, ppid, …, utime (the 12th), stime (the 13th).
    processes[std::stoi(name)] = {std::stoi(values[1]), (std::stod(values[11]) + std::stod(values[12])) / tick};
  }
  double total = 0;
  for (const auto& [pid, process] : processes) {
    for (int at = pid; at > 1;) {
      if (at == getpid()) {
        total += process.second;
        break;
      }
      auto parent = processes.find(at);
      if (parent == processes.end()) break;
      at = parent->second.first;
    }
  }
  return total;
}

struct Rate {
  double per_second;
  double cpu_us_per_call;
};

// Calls per second and processor time per call for `calls` calls of `call` (bare or ping),
// awaited one by one or issued all at once and then awaited together.
Rate measure_rate(WebKitWebView* view, const std::string& call, int calls, bool awaited) {
  const std::string n = std::to_string(calls);
  const std::string loop = awaited ? "for (let i = 0; i < " + n + "; ++i) await " + call + "(i);"
                                   : "const all = []; for (let i = 0; i < " + n + "; ++i) all.push(" + call +
                                         "(i)); await Promise.all(all);";
  run_js(view, std::string(k_bare_call) + "for (let i = 0; i < 200; ++i) await " + call + "(i); return 0;");
  const double cpu = tree_cpu_seconds();
  auto start = Clock::now();
  run_js(view, std::string(k_bare_call) + loop + " return 0;");
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return {calls / wall, (tree_cpu_seconds() - cpu) / calls * 1e6};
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
  pelsor::bench::register_bare_scheme((*backend)->web_context());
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
      for (bool awaited : {true, false}) {
        // Best of three, taken in turn, so that a busy moment of the machine falls on both alike.
        Rate floor{0, 1e9}, ours{0, 1e9};
        for (int round = 0; round < 3; ++round) {
          for (auto [call, best] : {std::pair{"bare", &floor}, std::pair{"ping", &ours}}) {
            Rate rate = measure_rate(view, call, calls, awaited);
            best->per_second = std::max(best->per_second, rate.per_second);
            best->cpu_us_per_call = std::min(best->cpu_us_per_call, rate.cpu_us_per_call);
          }
        }
        std::printf(
            "%-8s bare scheme %7.0f calls/s %6.0f us CPU/call   invoke %7.0f calls/s %6.0f us CPU/call   "
            "ratio %.2f (CPU %.2f)\n",
            awaited ? "awaited" : "issued", floor.per_second, floor.cpu_us_per_call, ours.per_second,
            ours.cpu_us_per_call, floor.per_second / ours.per_second, ours.cpu_us_per_call / floor.cpu_us_per_call);
      }
      std::printf(
          "(ratio: the bare scheme's calls/s over invoke's, and invoke's CPU time per call over the bare\n"
          " scheme's, over every process of the program and the engine; 1 means invoke costs no more than\n"
          " the engine's own round trip)\n");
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
