/*
 * Provides two scope guards for tests. `TempDir` recreates a process-specific folder on
 * construction. On destruction it restores owner permissions on every directory it can reach, then
 * removes the tree. `Env` records each variable's previous value before setting or unsetting it,
 * and replays those records in reverse when it is destroyed.
 */
#include "tests/support/scoped_env.h"

#include <unistd.h>

#include <cstdlib>

namespace shell::testing {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& name)
    : path(fs::temp_directory_path() / ("pelsor-test-" + std::to_string(::getpid()) + "-" + name)) {
  // Removes a leftover folder with the same name, so the test starts empty.
  fs::remove_all(path);
  fs::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Permission-denied directories are skipped and errors are ignored, so cleanup continues as far
  // as it can.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Adds owner rwx to each directory so its entries can be listed and deleted.
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(path, fs::perms::owner_all, ignored);
  fs::remove_all(path, ignored);
}

Env& Env::set(const char* name, const std::optional<std::string>& value) {
  const char* old = ::getenv(name);
  // Saves the value from before this call; a variable set twice is saved twice.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
  return *this;
}

Env::~Env() {
  // Replays in reverse, so a variable set several times ends at its value from before the first
  // `set`.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first, it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first);
    }
  }
}

}  // namespace shell::testing
