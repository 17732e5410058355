/*
 * Records dialog picks and answers whether a path falls within one; every access holds the mutex,
 * and paths are tidied before the mutex is taken.
 */
#include "shell/core/access/path_grants.h"

#include "shell/core/runtime/file.h"

namespace shell {

void PathGrants::grant(const std::filesystem::path& path, Reach reach) {
  std::lock_guard lock(mutex_);
  // Duplicates are kept, and grants are never removed.
  grants_.push_back({tidy_path(path), reach});
}

bool PathGrants::allows(const std::filesystem::path& path) const {
  const std::filesystem::path candidate = tidy_path(path);
  std::lock_guard lock(mutex_);
  for (const Grant& grant : grants_) {
    // An exact match admits the path at every reach, including a file grant.
    if (candidate == grant.path) return true;
    if (grant.reach == Reach::file) continue;
    auto depth = depth_below(grant.path, candidate);
    if (!depth) continue;
    // Depth 1 is an entry directly inside the granted folder.
    if (grant.reach == Reach::everything || *depth == 1) return true;
  }
  return false;
}

bool PathGrants::allows_below(const std::filesystem::path& path) const {
  const std::filesystem::path candidate = tidy_path(path);
  std::lock_guard lock(mutex_);
  for (const Grant& grant : grants_) {
    // Only a grant of everything covers a subtree, and the granted folder itself counts.
    if (grant.reach == Reach::everything && depth_below(grant.path, candidate)) return true;
  }
  return false;
}

}  // namespace shell
