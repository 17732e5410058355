#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "shell/core/base/error.h"

namespace shell {

struct ThreadFailure {
  enum class Kind { could_not_start, panicked };
  Kind kind;
  // could_not_start: the system's reason; panicked: the panic's report.
  std::string message;
};

// Runs `body` on a new thread named `name` with a stack of `stack_size` bytes and waits for it to
// end. A panic inside `body` is written to standard error as "thread 'NAME' " + its report and
// comes back as a failure; nothing the thread built survives it.
std::expected<void, ThreadFailure> run_thread(const std::string& name, std::size_t stack_size,
                                              std::function<void()> body);

}  // namespace shell
