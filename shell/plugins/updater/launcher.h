#pragma once

// What starts an installer: the system's launcher, or one that tests hand in.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace shell::updater {

// Starts an installer. The install operation ends the process right after, without looking at
// whether the start worked.
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // `program` with `arguments`; `parameters` is the same arguments joined with single blanks,
  // the one text the installer is given on systems that pass a command line.
  virtual void open(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::string& parameters) = 0;
};

// Starts the program as a process of its own, detached from this one (posix_launcher.cpp).
std::shared_ptr<InstallerLauncher> system_launcher();

}  // namespace shell::updater
