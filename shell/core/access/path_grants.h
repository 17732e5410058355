#pragma once

// Paths the user picked in a file dialog during this run. A pick opens the file-access scope to
// that path for the rest of the run: the page may then read a document the user chose, wherever
// it lies. Kept as the application's managed state; every call may come from any thread.

#include <filesystem>
#include <mutex>
#include <vector>

namespace shell {

class PathGrants {
 public:
  enum class Reach {
    file,        // the path itself
    entries,     // a folder and the entries directly inside it
    everything,  // a folder and everything below it
  };

  // `path` is absolute and already resolved (no "..", no symbolic links left in it).
  void grant(const std::filesystem::path& path, Reach reach);

  // Whether a resolved absolute path is within a grant.
  bool allows(const std::filesystem::path& path) const;
  // Whether everything below a resolved absolute path is within a grant.
  bool allows_below(const std::filesystem::path& path) const;

 private:
  struct Grant {
    std::filesystem::path path;
    Reach reach;
  };
  mutable std::mutex mutex_;
  std::vector<Grant> grants_;
};

}  // namespace shell
