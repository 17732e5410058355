/*
 * Formats a panic's report and throws a Panic, which carries the message and site up to the
 * thread's entry.
 */
#include "shell/core/base/panic.h"

namespace shell {

std::string Panic::report() const {
  return "panicked at " + std::string(where.file) + ":" + std::to_string(where.line) + ":" +
         std::to_string(where.column) + ":\n" + message;
}

void panic(std::string message, PanicSite where) { throw Panic{std::move(message), where}; }

}  // namespace shell
