// An application with the single-instance plug-in and one plug-in after it that prints "started"
// when it starts. The first instance prints one JSON line per later launch that hands over (on the
// event-loop thread) and ends after as many launches as its second argument says. A later launch
// ends with exit code 0 during its build, before the plug-in after it starts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/core/app/app.h"
#include "shell/plugins/single-instance/single_instance_plugin.h"
#include "tests/support/test_backend.h"

namespace {

class AnnouncingPlugin final : public shell::Plugin {
 public:
  AnnouncingPlugin() : Plugin("announcing") {}
  shell::Result<void> start(shell::App&, const nlohmann::json*) override {
    std::printf("started\n");
    std::fflush(stdout);
    return {};
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: single_instance_probe IDENTIFIER LAUNCHES [ARGUMENT…]\n");
    return 2;
  }
  const int expected = std::atoi(argv[2]);
  int handled = 0;

  shell::Builder builder;
  builder
      .plugin(std::make_unique<shell::single_instance::SingleInstancePlugin>(
          [&](shell::App& app, std::vector<std::string> arguments, std::string working_folder) {
            nlohmann::json line{{"cwd", working_folder}, {"args", arguments}, {"loop_thread", app.on_main_thread()}};
            std::printf("%s\n", line.dump().c_str());
            std::fflush(stdout);
            if (++handled >= expected) app.exit(0);
          }))
      .plugin(std::make_unique<AnnouncingPlugin>());

  shell::Context context = shell::testing::test_context();
  context.config.identifier = argv[1];
  auto app = std::move(builder).build(std::move(context), std::make_unique<shell::testing::TestBackend>());
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return 101;
  }
  if (expected == 0) return 0;
  return (*app)->run_return([](shell::App&, const shell::RunEvent&) {});
}
