/*
 * Ends the process at once with the fatal exit code after writing the message to standard error.
 */
#include "shell/core/base/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell {

void fatal(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Flushes every output stream, because _Exit runs no exit handlers and does not flush buffered
  // output.
  std::fflush(nullptr);
  std::_Exit(k_fatal_exit_code);
}

}  // namespace shell
