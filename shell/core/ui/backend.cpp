#include "shell/core/ui/backend.h"

namespace shell {

Error loop_ended_error() { return Error{"the event loop has ended"}; }

}  // namespace shell
