/*
 * Watches paths with inotify and reports their changes to a sink from a background thread. start
 * builds the watcher behind a shared_ptr, opens the inotify descriptor and a stop eventfd, and
 * watches each path (and every folder below it when recursive). It then starts run, which polls
 * both descriptors and turns event batches into create, modify, remove or rename reports, gathered
 * until a quiet delay passes when one is set. watched_ maps each watch descriptor to its path;
 * start fills it before the thread exists, and only run changes it afterwards.
 */
#include "shell/plugins/fs/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <set>

#include "shell/core/base/os_error.h"

namespace shell::fs {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::uint32_t k_mask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE | IN_DELETE_SELF |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DONT_FOLLOW;

std::string kind_of(std::uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) return "create";
  // IN_MOVE_SELF counts as remove, so a watched item moved away is told as removed at the path it
  // was watched under.
  if (mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVE_SELF)) return "remove";
  return "modify";
}

}  // namespace

Result<std::shared_ptr<Watcher>> Watcher::start(const std::vector<stdfs::path>& paths, bool recursive,
                                                std::chrono::milliseconds delay, Sink sink, Filter filter) {
  // On an early return the watcher is destroyed before any thread exists, so its destructor joins
  // nothing.
  std::shared_ptr<Watcher> watcher(new Watcher());
  watcher->inotify_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watcher->inotify_.is_open()) return fail(os_error_text(errno));
  watcher->stop_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!watcher->stop_.is_open()) return fail(os_error_text(errno));
  watcher->recursive_ = recursive;
  watcher->delay_ = delay;
  watcher->sink_ = std::move(sink);
  watcher->filter_ = std::move(filter);
  for (const auto& path : paths) {
    const int wd = ::inotify_add_watch(watcher->inotify_.get(), path.c_str(), k_mask);
    if (wd < 0) return fail("failed to watch " + path.string() + ": " + os_error_text(errno));
    // inotify returns the same wd for the same inode, so an item reached twice keeps the latest
    // path.
    watcher->watched_[wd] = path;
    if (recursive) watcher->add(path, true);
  }
  // The thread holds a raw pointer; the destructor joins before any member is destroyed, so the
  // object outlives the thread.
  watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  return watcher;
}

Watcher::~Watcher() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
}

// The folders below `path`, each watched too; links are never followed.
void Watcher::add(const stdfs::path& path, bool below) {
  if (!below) {
    // IN_ONLYDIR fails the watch if the path is no longer a folder, and the walk stops there.
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), k_mask | IN_ONLYDIR);
    if (wd < 0) return;
    watched_[wd] = path;
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open()) return;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return;
  // The stream now owns the descriptor; releasing it keeps Fd from closing it a second time.
  fd.release();
  std::vector<stdfs::path> folders;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != ".." && entry->d_type == DT_DIR) folders.push_back(path / name);
  }
  ::closedir(dir);
  // Subfolders are walked after closedir, so only one directory stream is open at a time.
  for (const auto& folder : folders) add(folder, false);
}

void Watcher::run() {
  using Clock = std::chrono::steady_clock;
  // Gathered changes while a delay runs: path → kind, in first-seen order.
  std::vector<std::pair<std::string, std::string>> pending;
  std::optional<Clock::time_point> due;
  alignas(inotify_event) char buffer[64 * 1024];
  // Without a delay each change is sent at once. With one, a repeated path keeps its place but
  // takes the latest kind, and each report pushes due back: at 100 ms, a create at 0 ms and a
  // modify at 60 ms send one modify at 160 ms.
  auto tell = [&](std::string kind, std::vector<std::string> paths) {
    if (delay_.count() == 0) {
      sink_(Json{{"kind", std::move(kind)}, {"paths", std::move(paths)}});
      return;
    }
    for (auto& path : paths) {
      bool known = false;
      for (auto& [p, k] : pending) {
        if (p == path) {
          k = kind;
          known = true;
        }
      }
      if (!known) pending.emplace_back(std::move(path), kind);
    }
    due = Clock::now() + delay_;
  };
  for (;;) {
    int timeout = -1;
    if (due) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    // A stop returns before the flush, so pending changes are not sent.
    if (fds[0].revents & POLLIN) return;
    if (due && Clock::now() >= *due) {
      for (auto& [path, kind] : pending) sink_(Json{{"kind", kind}, {"paths", Json::array({path})}});
      pending.clear();
      due.reset();
    }
    if (!(fds[1].revents & POLLIN)) continue;
    const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got <= 0) continue;
    // Moves pair only within one read; a MOVED_FROM left unpaired is told as a removal after the
    // batch.
    std::map<std::uint32_t, std::string> moved_from;
    for (ssize_t at = 0; at < got;) {
      auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      auto folder = watched_.find(event->wd);
      // Events of watches already erased, such as those following IN_IGNORED, are skipped.
      if (folder == watched_.end()) continue;
      stdfs::path path = event->len > 0 ? folder->second / event->name : folder->second;
      if (event->mask & IN_IGNORED) {
        watched_.erase(folder);
        continue;
      }
      if (recursive_ && (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) add(path, false);
      // Filtering comes before pairing, so an out-of-scope old path turns a move in into a create.
      if (!filter_(path)) continue;
      if (event->mask & IN_MOVED_FROM) {
        moved_from[event->cookie] = path.string();
      }
      if ((event->mask & IN_MOVED_TO) && moved_from.contains(event->cookie)) {
        tell("rename", {moved_from[event->cookie], path.string()});
        moved_from.erase(event->cookie);
        continue;
      }
      if (event->mask & IN_MOVED_FROM) continue;
      tell(kind_of(event->mask), {path.string()});
    }
    // Moved out of sight: gone from here.
    for (auto& [cookie, path] : moved_from) tell("remove", {path});
  }
}

}  // namespace shell::fs
