#pragma once

// Installing a downloaded package, and the pieces that decide what is started and how: the
// installer kind of a package, the installer's arguments and the escaping of the program's own
// arguments for the Windows Installer's relaunch property.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/base/error.h"
#include "shell/plugins/updater/download.h"
#include "shell/plugins/updater/update_record.h"

namespace shell::updater {

inline constexpr std::string_view k_invalid_binary = "invalid updater binary format";
inline constexpr std::string_view k_binary_not_in_archive = "binary for the current target not found in the archive";

// Turns the package into an installer on disk, runs the pre-exit hook, starts the installer and
// ends the process with exit code 0. Returns only with an error.
Result<void> install(const UpdateRecord& record, std::span<const std::uint8_t> bytes);

// download() followed at once by install(); returns only with an error.
Result<void> download_and_install(const UpdateRecord& record, const OnChunk& on_chunk, const OnFinish& on_finish);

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
