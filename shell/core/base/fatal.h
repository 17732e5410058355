#pragma once

#include <cstddef>
#include <string_view>

namespace shell {

inline constexpr int k_fatal_exit_code = 101;

// Writes the message and a line feed to standard error and ends the process with exit code 101.
// For broken invariants and start-up failures that leave nothing sensible to do.
[[noreturn]] void fatal(std::string_view message);

// Writes "memory allocation of N bytes failed" and aborts without unwinding. Every allocation of
// the program ends here when the system refuses it (see alloc.cpp).
[[noreturn]] void allocation_failed(std::size_t size) noexcept;

}  // namespace shell
