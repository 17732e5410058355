#include "shell/plugins/updater/launcher.h"

#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace shell::updater {

namespace {

// Hands the installer its arguments as they are, one argument each, so nothing is split at a
// blank. The installer gets a session of its own: it outlives this process, which ends right
// after starting it.
class SystemLauncher final : public InstallerLauncher {
 public:
  void open(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const std::string&) override {
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return;
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // Whether the start worked is not examined: the process ends either way.
    (void)posix_spawnp(&pid, owned[0].c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::shared_ptr<InstallerLauncher> system_launcher() { return std::make_shared<SystemLauncher>(); }

}  // namespace shell::updater
