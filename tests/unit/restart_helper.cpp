// Started by restart_test: the first run asks the application for a restart (directly, after the
// loop has ended, or through the page's install or restart command); the run it starts records
// its arguments and ends. Every step goes into the record file given as the first argument.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/core/app/app.h"
#include "shell/plugins/process/process_plugin.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "src/context/create_context.h"
#include "src/updates/command_handler.h"
#include "src/updates/pending_update.h"
#include "tests/support/test_backend.h"

namespace {

std::string record_path;

void record(const std::string& line) { std::ofstream(record_path, std::ios::app) << line << "\n"; }

int runs_so_far() {
  std::ifstream file(record_path);
  std::string line;
  int runs = 0;
  while (std::getline(file, line)) runs += line.starts_with("run ");
  return runs;
}

class CleanupPlugin : public shell::Plugin {
 public:
  CleanupPlugin() : Plugin("cleanup") {}
  void cleanup(shell::App&) override { record("cleanup"); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  record_path = argv[1];
  std::string mode = argv[2];
  int run = runs_so_far();
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? "|" : "") + argv[i];
  record("run " + std::to_string(run) + " " + args);
  if (run > 0) return 0;

  auto backend = std::make_unique<shell::testing::TestBackend>();
  auto* pages = backend.get();
  shell::Builder builder;
  builder.plugin(std::make_unique<CleanupPlugin>());
  if (mode == "install-command") {
    builder.plugin(shell::updater::init()).manage(pelsor::PendingUpdate{}).invoke_handler(pelsor::dispatch_command);
  }
  if (mode == "process-command") builder.plugin(shell::process::init());
  builder.setup([mode, pages](shell::App& app) -> shell::Result<void> {
    if (mode == "request") {
      app.spawn([&app] { app.request_restart(); });
    } else if (mode == "install-command") {
      // An update whose file is gone: the first command fails and restarts nothing; the second
      // finds nothing held and restarts.
      shell::updater::UpdateRecord held;
      held.version = "9.9.9";
      app.state<pelsor::PendingUpdate>().store(std::move(held), {});
      const auto send = [&] {
        return pages->send_command(std::string(pelsor::k_install_command), "main", "main", shell::Origin::local(),
                                   nlohmann::json{{"ignored", 1}});
      };
      auto first = pages->wait_answer(send());
      if (first)
        record("answer " + std::string(first->ok ? "ok " : "error ") + std::get<nlohmann::json>(first->body).dump());
      send();
    } else if (mode == "process-command") {
      // The process's other command is not granted: it ends nothing.
      auto exit = pages->wait_answer(
          pages->send_command("plugin:process|exit", "main", "main", shell::Origin::local(), nlohmann::json::object()));
      if (exit) record("answer " + std::get<nlohmann::json>(exit->body).dump());
      pages->send_command("plugin:process|restart", "main", "main", shell::Origin::local(), nlohmann::json::object());
    } else {
      app.exit(5);
    }
    return {};
  });
  auto context = mode == "install-command" || mode == "process-command" ? pelsor::create_context()
                                                                        : shell::testing::test_context();
  auto app = std::move(builder).build(std::move(context), std::move(backend));
  if (!app) return 3;
  (*app)->run([mode](shell::App& app, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::exit_requested)
      record("exit requested " + std::to_string(*event.exit_code));
    if (event.kind == shell::RunEvent::Kind::exit) {
      record("exit");
      // The loop has ended: the request cannot be posted any more and restarts at once.
      if (mode == "after-loop") app.request_restart();
      if (mode == "two-threads") {
        // A worker and the event-loop thread ask at the same moment.
        app.spawn([&app] { app.request_restart(); });
        app.request_restart();
      }
      if (mode == "install-command") pelsor::on_run_event(app, event);
    }
  });
}
