/*
 * Reads the machine's hardware name from uname().
 */
#include "shell/plugins/os/posix_machine.h"

#include <sys/utsname.h>

#include <cerrno>

#include "shell/core/base/os_error.h"

namespace shell::os {

Result<std::string> machine_arch() {
  struct utsname names {};
  // errno is read right after the failing call, before anything can change it.
  if (::uname(&names) != 0) return fail(os_error_text(errno));
  return std::string(names.machine);
}

}  // namespace shell::os
