#pragma once

// Which files a plug-in may touch: its scope's path patterns ("$APPDATA", "$APPDATA/*",
// "$APPDATA/**"; deny entries win over allow entries) and the paths the user picked in a dialog.
// A path is judged both as written and with its symbolic links resolved, so that a link inside
// an allowed folder leads nowhere outside it.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/access/acl.h"
#include "shell/core/access/path_grants.h"
#include "shell/core/base/error.h"
#include "shell/core/runtime/path.h"

namespace shell {

// "forbidden path: {path}": the one answer for a path outside the scope, whether it exists or not.
Error forbidden_path(std::string_view path);

class PathScope {
 public:
  // Entries that are no object with a "path" text, or whose variable has no folder here, are
  // left out. Folders are resolved through their links at each check, so a folder made later
  // counts as it is then.
  PathScope(const ResolvedScope* scope, const PathResolver& paths, std::shared_ptr<const PathGrants> grants = nullptr);

  enum class Last {
    follow,  // the path names what its last link points to
    keep,    // a link in the last place is itself meant (lstat, remove, rename)
  };

  // The resolved path to work on, or forbidden_path for a path that is relative or outside.
  Result<std::filesystem::path> check(const std::filesystem::path& path, Last last = Last::follow) const;

  // check(path, Last::keep), and also that everything that may lie below the path is inside the
  // scope: what moving or removing a whole folder reaches. A folder granted with its direct
  // entries only is refused here although it may itself be checked.
  Result<std::filesystem::path> check_tree(const std::filesystem::path& path) const;

 private:
  enum class Reach { folder, entries, everything };
  struct Pattern {
    std::filesystem::path folder;  // as the variable gives it, lexically normal
    Reach reach;
  };
  struct Folder {
    std::filesystem::path path;
    Reach reach;
  };

  static std::vector<Pattern> compile(const std::vector<Json>& entries, const PathResolver& paths);
  // Each pattern once as written and once resolved through its links.
  static std::vector<Folder> folders(const std::vector<Pattern>& patterns);
  static bool matches(const std::vector<Folder>& folders, const std::filesystem::path& path);
  // Whether every path below `path` (not the path itself) matches one of `folders`.
  static bool covers_below(const std::vector<Folder>& folders, const std::filesystem::path& path);
  // Whether some path below `path` may match one of `folders`.
  static bool reaches_below(const std::vector<Folder>& folders, const std::filesystem::path& path);

  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
  std::shared_ptr<const PathGrants> grants_;
};

}  // namespace shell
