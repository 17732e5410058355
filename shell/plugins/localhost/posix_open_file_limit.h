#pragma once

// The process's limit of open descriptors, as POSIX systems keep it.

#include <cstdint>
#include <optional>

namespace shell::localhost {

// Raises the process's soft limit of open files towards its hard limit, up to `ceiling`, and
// returns the soft limit then in force; nullopt when the system does not tell the limit.
std::optional<std::uint64_t> raise_open_file_limit(std::uint64_t ceiling);

}  // namespace shell::localhost
