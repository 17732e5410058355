#pragma once

// Watching files and folders for a page: inotify on the checked paths, the changes sent to the
// page's channel as {kind, paths}. A watcher lives in the page's resource table; closing it there
// (or unwatch) ends its thread.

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

  // `paths` are checked and resolved. With a delay, changes are gathered until that long has
  // passed without one and each changed path is told once.
  static Result<std::shared_ptr<Watcher>> start(const std::vector<std::filesystem::path>& paths, bool recursive,
                                                std::chrono::milliseconds delay, Sink sink, Filter filter);
  ~Watcher();

 private:
  Watcher() = default;
  void run();
  void add(const std::filesystem::path& path, bool below);

  Fd inotify_;
  Fd stop_;
  bool recursive_ = false;
  std::chrono::milliseconds delay_{0};
  Sink sink_;
  Filter filter_;
  std::map<int, std::filesystem::path> watched_;
  std::thread thread_;
};

}  // namespace shell::fs
