/*
 * Watches files and folders through one inotify instance and reports their changes to a sink from
 * a background thread. start opens the inotify descriptor and a stop eventfd, watches each target
 * (and, when recursive, every folder below it), then starts run. run polls both descriptors and
 * turns each batch of events into create, modify, remove or rename reports, gathering them until a
 * quiet delay has passed when one is set. watched_ maps each watch descriptor to its path and
 * identity; start fills it before the thread exists, and only run changes it afterwards.
 */
#include "shell/plugins/fs/inotify_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <system_error>

#include "shell/core/base/os_error.h"

namespace shell::fs {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

namespace {

// IN_DONT_FOLLOW keeps a watched path that is a link from being resolved to its target;
// IN_DELETE_SELF and IN_MOVE_SELF report the watched item itself.
constexpr std::uint32_t k_mask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE | IN_DELETE_SELF |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DONT_FOLLOW;

// One kind per event, creation first; IN_MODIFY, IN_ATTRIB and IN_CLOSE_WRITE all fall through to
// modify, and an unpaired IN_MOVED_TO arrives here as create.
std::string kind_of(std::uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) return "create";
  if (mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM)) return "remove";
  return "modify";
}

}  // namespace

Result<void> Watcher::start(const std::vector<Target>& paths, bool recursive, std::chrono::milliseconds delay,
                            Sink sink, Filter filter) {
  if (paths.empty()) return fail("nothing to watch");
  auto failed = [](const stdfs::path& shown, const std::string& why) {
    return fail("failed to watch " + shown.string() + ": " + why);
  };
  inotify_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_.is_open()) return failed(paths.front().shown, os_error_text(errno));
  stop_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_.is_open()) return failed(paths.front().shown, os_error_text(errno));
  recursive_ = recursive;
  delay_ = delay;
  sink_ = std::move(sink);
  filter_ = std::move(filter);
  for (const auto& path : paths) {
    const int wd = ::inotify_add_watch(inotify_.get(), path.resolved.c_str(), k_mask);
    if (wd < 0) return failed(path.shown, os_error_text(errno));
    remember(wd, path.resolved, true);
    if (recursive) add(path.resolved, true);
  }
  try {
    // The thread keeps `this`, so the watcher must stay at its address until the destructor has
    // joined it.
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return failed(paths.front().shown, "no thread could be started for it: " + e.code().message());
  }
  return {};
}

Watcher::~Watcher() {
  if (thread_.joinable()) {
    // stopping_ is set before the wake-up so that an add walking a big tree on the thread stops
    // early; the eventfd write makes run return before it flushes, so pending changes are not
    // sent.
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
}

void Watcher::remember(int wd, const stdfs::path& path, bool named) {
  // A file or folder reached again (a folder moved inside the watched tree gets the same wd) is
  // watched under its new path from now on.
  Watched& watched = watched_[wd];
  watched.path = path;
  watched.named = watched.named || named;
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    watched.device = status.st_dev;
    watched.inode = status.st_ino;
  }
}

// True only when the stored path still leads to the same device and inode. When recursive, add
// re-watches a folder moved within the tree, and inotify returns the existing wd for the same
// inode, so remember has already moved the stored path there.
bool Watcher::still_there(const Watched& watched) const {
  struct stat status {};
  return ::lstat(watched.path.c_str(), &status) == 0 && status.st_dev == watched.device &&
         status.st_ino == watched.inode;
}

void Watcher::forget(int wd) {
  auto gone = watched_.find(wd);
  if (gone == watched_.end()) return;
  const std::string exact = gone->second.path.native();
  // The trailing slash keeps siblings out: forgetting /a/b drops /a/b and /a/b/c but not /a/bc.
  const std::string below = exact.ends_with('/') ? exact : exact + '/';
  for (auto it = watched_.begin(); it != watched_.end();) {
    const std::string& path = it->second.path.native();
    // Each watch removed here later yields IN_IGNORED; its wd is gone from watched_, so run skips
    // that event.
    if (path == exact || path.starts_with(below)) {
      ::inotify_rm_watch(inotify_.get(), it->first);
      it = watched_.erase(it);
    } else {
      ++it;
    }
  }
}

// The folders below `path`, each watched too; links are never followed.
void Watcher::add(const stdfs::path& path, bool below) {
  if (stopping_) return;  // a closing watcher does not walk on through a big tree
  if (!below) {
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), k_mask | IN_ONLYDIR);
    if (wd < 0) return;
    remember(wd, path, false);
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open()) return;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return;
  fd.release();
  std::vector<stdfs::path> folders;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != ".." && entry->d_type == DT_DIR) folders.push_back(path / name);
  }
  ::closedir(dir);
  // Subfolders are walked only after closedir, so at most one directory stream is open however
  // deep the tree is.
  for (const auto& folder : folders) add(folder, false);
}

void Watcher::run() {
  using Clock = std::chrono::steady_clock;
  // Gathered changes while a delay runs: path → kind, in first-seen order.
  std::vector<std::pair<std::string, std::string>> pending;
  std::optional<Clock::time_point> due;
  alignas(inotify_event) char buffer[64 * 1024];
  // Without a delay each change is sent at once, and a rename goes out as one event with both
  // paths. With a delay, a path seen again keeps its place but takes the newest kind, and each
  // report pushes due back: at 100 ms, a create of x at 0 ms and a modify at 60 ms send one modify
  // of x at 160 ms. A rename is then split into one report per path.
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
    if (fds[0].revents & POLLIN) return;
    if (due && Clock::now() >= *due) {
      for (auto& [path, kind] : pending) sink_(Json{{"kind", kind}, {"paths", Json::array({path})}});
      pending.clear();
      due.reset();
    }
    if (!(fds[1].revents & POLLIN)) continue;
    const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got <= 0) continue;
    // Moves are paired only within one read; a MOVED_FROM with no MOVED_TO in the same batch is
    // told as a removal after the batch.
    std::map<std::uint32_t, std::string> moved_from;
    for (ssize_t at = 0; at < got;) {
      auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      auto folder = watched_.find(event->wd);
      // Events of forgotten watches, including the IN_IGNORED that inotify_rm_watch causes, are
      // dropped here.
      if (folder == watched_.end()) continue;
      stdfs::path path = event->len > 0 ? folder->second.path / event->name : folder->second.path;
      if (event->mask & IN_IGNORED) {
        watched_.erase(folder);
        continue;
      }
      if (event->mask & IN_MOVE_SELF) {
        // Moved inside the watched tree, it was told as a rename by its folder and is watched at
        // its new path already. Moved anywhere else, it has left: what happens to it there is
        // none of the page's business, and the page hears once that it went.
        if (still_there(folder->second)) continue;
        const bool named = folder->second.named;
        forget(event->wd);
        // Only named targets are told here; a subfolder that moves away is reported through its
        // parent's MOVED_FROM.
        if (named && filter_(path)) tell("remove", {path.string()});
        continue;
      }
      if (recursive_ && (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) add(path, false);
      // The filter runs before pairing: an out-of-scope old path turns a move in into a create,
      // and an out-of-scope new path leaves the old one told as removed.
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
