#pragma once

// The pieces of the install operation that decide what is started and how: the installer kind of
// a package, the installer's arguments and the escaping of the program's own arguments for the
// Windows Installer's relaunch property.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/updater/updater.h"

namespace shell::updater {

enum class InstallerKind {
  zip_archive,        // holds an installer of one of the two other kinds
  executable,         // ".exe"
  windows_installer,  // ".msi", started through msiexec
};

// Tells the kind from the package's first bytes alone; nullopt for anything else.
std::optional<InstallerKind> installer_kind(std::span<const std::uint8_t> bytes);

// One process argument as it goes into LAUNCHAPPARGS: bytes that are not UTF-8 become U+FFFD,
// and arguments with a blank or a quotation mark get the quoting that msiexec passes on intact.
std::string escape_launch_argument(std::string_view argument);

// What the launcher is asked to start.
struct InstallerLaunch {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::string parameters;  // the arguments joined with single blanks
};

// The program and arguments for `installer`, which is of kind executable or windows_installer.
// The Windows Installer's program comes from SYSTEMROOT.
InstallerLaunch installer_launch(const UpdateRecord& record, InstallerKind kind,
                                 const std::filesystem::path& installer);

}  // namespace shell::updater
