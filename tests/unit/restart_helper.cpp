// Started by restart_test: the first run asks the application for a restart; the run it starts
// records its arguments and ends. Every step goes into the record file given as the first
// argument.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/core/app.h"
#include "tests/support/test_backend.h"

namespace {

std::string record_path;

void record(const std::string& line) {
  std::ofstream(record_path, std::ios::app) << line << "\n";
}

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

  shell::Builder builder;
  builder.plugin(std::make_unique<CleanupPlugin>());
  builder.setup([mode](shell::App& app) -> shell::Result<void> {
    if (mode == "request") {
      app.spawn([&app] { app.request_restart(); });
    } else {
      app.exit(5);
    }
    return {};
  });
  auto app = std::move(builder).build(shell::testing::test_context(), std::make_unique<shell::testing::TestBackend>());
  if (!app) return 3;
  (*app)->run([mode](shell::App& app, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::exit_requested) record("exit requested " + std::to_string(*event.exit_code));
    if (event.kind == shell::RunEvent::Kind::exit) {
      record("exit");
      // The loop has ended: the request cannot be posted any more and restarts at once.
      if (mode == "after-loop") app.request_restart();
    }
  });
}
