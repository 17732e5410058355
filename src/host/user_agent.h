#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelsor {

// The running system's version as three numbers: on Linux the kernel release ("6.1.0" of
// "6.1.0-18-amd64"); nullopt when it cannot be read.
std::optional<std::string> os_version();

// "PelsorDesktop/VERSION OS_TYPE OS_VERSION FAMILY_ARCH"; a missing version or OS version reads
// "Unknown".
std::string user_agent(std::optional<std::string_view> app_version, std::optional<std::string_view> system_version);

// Turns a kernel release text into "MAJOR.MINOR.PATCH" (missing parts are 0); nullopt when it
// does not start with a number.
std::optional<std::string> version_numbers(std::string_view release);

}  // namespace pelsor
