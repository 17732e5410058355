#pragma once

// Watching files and folders for a page: inotify on the checked paths, the changes sent to the
// page's channel as {kind, paths}. A watcher lives in the page's resource table; closing it there
// (or unwatch) ends its thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"
#include "shell/core/runtime/file.h"

namespace shell::fs {

class Watcher {
 public:
  // Receives each change; runs on the watcher's own thread.
  using Sink = std::function<void(nlohmann::json event)>;
  // Whether a changed path may be told to the page (it lies within the scope).
  using Filter = std::function<bool(const std::filesystem::path&)>;

  // A path to watch: `resolved` is watched, `shown` (as the page gave it) is what errors name.
  struct Target {
    std::filesystem::path shown;
    std::filesystem::path resolved;
  };

  // A watcher that watches nothing yet, so that its place can be taken before its thread starts.
  Watcher() = default;
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watching `paths` (checked already; at least one); called once. With a delay, changes
  // are gathered until that long has passed without one and each changed path is told once.
  // Every failure is "failed to watch {shown path}: …", naming the first path when it concerns
  // them all (no inotify instance, no thread).
  //
  // A watched file or folder that is moved away (wherever to) is told once as removed and no
  // longer watched, nor is anything below it: its changes at the new place are never told.
  Result<void> start(const std::vector<Target>& paths, bool recursive, std::chrono::milliseconds delay, Sink sink,
                     Filter filter);

 private:
  struct Watched {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
    bool named = false;  // one of the paths the page named (not a folder found below one)
  };

  void run();
  // Watches the folders below `path` too (and `path` itself unless `below`).
  void add(const std::filesystem::path& path, bool below);
  void remember(int wd, const std::filesystem::path& path, bool named);
  // Whether the watched file or folder of `wd` is still at its path.
  bool still_there(const Watched& watched) const;
  // Ends the watch of `wd` and of every watched folder below its path.
  void forget(int wd);

  Fd inotify_;
  Fd stop_;
  std::atomic<bool> stopping_{false};
  bool recursive_ = false;
  std::chrono::milliseconds delay_{0};
  Sink sink_;
  Filter filter_;
  std::map<int, Watched> watched_;
  std::thread thread_;
};

}  // namespace shell::fs
