#include "shell/core/access/path_grants.h"

#include <algorithm>
#include <optional>

namespace shell {

namespace {

// Whether `path` lies below `folder` (not the folder itself), and how many steps below.
std::optional<std::size_t> depth_below(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  if (folder_end != folder.end()) return std::nullopt;
  std::size_t depth = static_cast<std::size_t>(std::distance(path_at, path.end()));
  if (depth == 0) return std::nullopt;
  return depth;
}

// "/a/b/" and "/a/./b" are "/a/b".
std::filesystem::path tidy(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

void PathGrants::grant(std::filesystem::path path, Reach reach) {
  std::lock_guard lock(mutex_);
  grants_.push_back({tidy(path), reach});
}

bool PathGrants::allows(const std::filesystem::path& path) const {
  const std::filesystem::path candidate = tidy(path);
  std::lock_guard lock(mutex_);
  for (const Grant& grant : grants_) {
    if (candidate == grant.path) return true;
    if (grant.reach == Reach::file) continue;
    auto depth = depth_below(grant.path, candidate);
    if (!depth) continue;
    if (grant.reach == Reach::everything || *depth == 1) return true;
  }
  return false;
}

}  // namespace shell
