/*
 * Raises the soft RLIMIT_NOFILE toward the hard limit, capped by a ceiling.
 */
#include "shell/plugins/localhost/posix_open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace shell::localhost {

std::optional<std::uint64_t> raise_open_file_limit(std::uint64_t ceiling) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  rlim_t wanted = std::min<rlim_t>(limit.rlim_max, ceiling);
  // The limit is only ever raised, never lowered; a failed setrlimit keeps and returns the old
  // soft limit.
  if (limit.rlim_cur < wanted) {
    rlimit raised{wanted, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace shell::localhost
