/*
 * Checks absolute file paths against a scope's allow and deny entries and the run's dialog grants.
 * The constructor compiles the "path" entries into folder patterns once. Each check then lists
 * those folders again, adding each folder's link-resolved form. It tests both the path as written
 * and the path with its links resolved, so a link cannot lead out of the allowed folders or into a
 * denied one. check admits one path, and check_tree admits a path and everything below it.
 */
#include "shell/core/access/path_scope.h"

#include <algorithm>
#include <optional>

#include "shell/core/runtime/file.h"

namespace shell {

namespace fs = std::filesystem;

Error forbidden_path(std::string_view path) { return Error{"forbidden path: " + std::string(path)}; }

PathScope::PathScope(const ResolvedScope* scope, const PathResolver& paths, std::shared_ptr<const PathGrants> grants)
    : grants_(std::move(grants)) {
  // Without a scope both lists stay empty, so only the grants can permit a path.
  if (!scope) return;
  allow_ = compile(scope->allow, paths);
  deny_ = compile(scope->deny, paths);
}

std::vector<PathScope::Pattern> PathScope::compile(const std::vector<Json>& entries, const PathResolver& paths) {
  std::vector<Pattern> patterns;
  for (const Json& entry : entries) {
    if (!entry.is_object()) continue;
    auto text_at = entry.find("path");
    if (text_at == entry.end() || !text_at->is_string()) continue;
    std::string_view text = text_at->get_ref<const std::string&>();
    Reach reach = Reach::folder;
    if (text.ends_with("/**")) {
      reach = Reach::everything;
      text.remove_suffix(3);
    } else if (text.ends_with("/*")) {
      reach = Reach::entries;
      text.remove_suffix(2);
    }
    // Only plain folders: any other glob character would be taken literally and match by chance.
    if (text.find_first_of("*?[") != std::string_view::npos) continue;
    auto folder = paths.expand(text);
    // Entries that do not expand, or that expand to a relative path, are dropped without an error.
    if (!folder || !folder->is_absolute()) continue;
    Pattern pattern{tidy_path(*folder), reach};
    bool known = std::any_of(patterns.begin(), patterns.end(),
                             [&](const Pattern& p) { return p.folder == pattern.folder && p.reach == pattern.reach; });
    // A repeat of the same folder and reach is kept only once.
    if (!known) patterns.push_back(std::move(pattern));
  }
  return patterns;
}

std::vector<PathScope::Folder> PathScope::folders(const std::vector<Pattern>& patterns) {
  std::vector<Folder> out;
  for (const Pattern& pattern : patterns) {
    out.push_back({pattern.folder, pattern.reach});
    fs::path resolved = resolve_links(pattern.folder);
    // Links are resolved at every check, so a link that changed after construction is followed as
    // it is now.
    if (resolved != pattern.folder) out.push_back({std::move(resolved), pattern.reach});
  }
  return out;
}

bool PathScope::matches(const std::vector<Folder>& folders, const fs::path& path) {
  for (const Folder& folder : folders) {
    auto depth = depth_below(folder.path, path);
    if (!depth) continue;
    if (*depth == 0) {
      if (folder.reach == Reach::folder) return true;
      continue;
    }
    if (folder.reach == Reach::everything || (folder.reach == Reach::entries && *depth == 1)) return true;
  }
  return false;
}

bool PathScope::covers_below(const std::vector<Folder>& folders, const fs::path& path) {
  return std::any_of(folders.begin(), folders.end(), [&](const Folder& folder) {
    return folder.reach == Reach::everything && depth_below(folder.path, path).has_value();
  });
}

bool PathScope::reaches_below(const std::vector<Folder>& folders, const fs::path& path) {
  return std::any_of(folders.begin(), folders.end(), [&](const Folder& folder) {
    // A pattern folder below the path: it or its entries lie below the path.
    if (auto inside = depth_below(path, folder.path); inside && *inside > 0) return true;
    // Otherwise a denial at or above the path reaches into it when it covers everything below, or
    // when it lists the path's own entries.
    auto depth = depth_below(folder.path, path);
    if (!depth) return false;
    return folder.reach == Reach::everything || (folder.reach == Reach::entries && *depth == 0);
  });
}

Result<fs::path> PathScope::check_tree(const fs::path& path) const {
  // The link in the last component is kept rather than followed; after that, both forms must be
  // fully covered.
  auto resolved = check(path, Last::keep);
  if (!resolved) return resolved;
  const fs::path written = tidy_path(path);
  const auto allowed = folders(allow_);
  const auto denied = folders(deny_);
  auto covered = [&](const fs::path& candidate) {
    return !reaches_below(denied, candidate) &&
           (covers_below(allowed, candidate) || (grants_ && grants_->allows_below(candidate)));
  };
  if (!covered(written) || !covered(*resolved)) return std::unexpected(forbidden_path(path.native()));
  return resolved;
}

Result<fs::path> PathScope::check(const fs::path& path, Last last) const {
  if (!path.is_absolute()) return std::unexpected(forbidden_path(path.native()));
  const fs::path written = tidy_path(path);
  // Last::follow decides whether a link in the final component is followed.
  fs::path resolved = tidy_path(resolve_links(written, last == Last::follow));
  const auto allowed = folders(allow_);
  const auto denied = folders(deny_);
  auto permitted = [&](const fs::path& candidate) {
    return matches(allowed, candidate) || (grants_ && grants_->allows(candidate));
  };
  // A deny on either form refuses the path, and both forms must be permitted.
  if (matches(denied, written) || matches(denied, resolved) || !permitted(written) || !permitted(resolved)) {
    return std::unexpected(forbidden_path(path.native()));
  }
  return resolved;
}

}  // namespace shell
