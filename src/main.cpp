#include <cstdio>
#include <cstdlib>
#include <optional>

#include "shell/core/fatal.h"
#include "shell/core/thread.h"
#include "src/context/create_context.h"

namespace {

constexpr std::size_t k_context_stack_size = 8 * 1024 * 1024;

}  // namespace

int main() {
  std::optional<shell::Context> context;
  auto built = shell::run_thread("context", k_context_stack_size,
                                 [&context] { context.emplace(pelsor::create_context()); });
  if (!built) {
    if (built.error().kind == shell::ThreadFailure::Kind::could_not_start) {
      shell::fatal("unable to create thread with 8MiB stack: " + built.error().message);
    }
    std::fputs("error: the application context failed during construction\n", stderr);
    return shell::k_fatal_exit_code;
  }
  return EXIT_SUCCESS;
}
