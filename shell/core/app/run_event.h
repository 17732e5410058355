#pragma once

#include <optional>

namespace shell {

// The exit code with which a restart request ends the event loop (the largest signed 32-bit
// number); the process itself then ends with 0 after starting the program again.
inline constexpr int k_restart_exit_code = 2147483647;

// What happens to the running application, as its run-event handlers see it.
struct RunEvent {
  enum class Kind {
    ready,           // the event loop runs and the setup hook has finished
    exit_requested,  // someone asked the loop to end; it ends right after the handlers
    exit,            // the loop has ended; the process ends after the handlers
  };
  Kind kind;
  // exit_requested: the requested exit code; none when the loop ends because its last window
  // closed (the loop then ends with 0).
  std::optional<int> exit_code;
};

}  // namespace shell
