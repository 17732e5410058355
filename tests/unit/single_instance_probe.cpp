// A program that keeps itself to one instance: the first prints "first" and then one JSON line per
// later launch that hands over, and ends after as many launches as its first argument says. A
// later launch ends with exit code 0 once the first has handled it.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <condition_variable>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/platform/command_line.h"
#include "shell/plugins/single-instance/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: single_instance_probe IDENTIFIER LAUNCHES [ARGUMENT…]\n");
    return 2;
  }
  const std::string identifier = argv[1];
  const int expected = std::atoi(argv[2]);

  std::mutex mutex;
  std::condition_variable changed;
  int handled = 0;

  shell::single_instance::Launch launch{shell::platform::current_folder_text(), shell::platform::command_line()};
  shell::single_instance::SingleInstance instance(identifier, launch, [&](shell::single_instance::Launch later) {
    nlohmann::json line{{"cwd", later.working_folder}, {"args", later.arguments}};
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
    std::lock_guard lock(mutex);
    ++handled;
    changed.notify_all();
  });
  if (instance.role() == shell::single_instance::SingleInstance::Role::handed_over) return 0;

  std::printf("first\n");
  std::fflush(stdout);
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return handled >= expected; });
  return 0;
}
