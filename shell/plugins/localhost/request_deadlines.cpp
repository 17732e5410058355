#include "shell/plugins/localhost/request_deadlines.h"

#include <algorithm>

#include "shell/plugins/localhost/posix_sockets.h"

namespace shell::localhost {

namespace {

constexpr auto k_no_deadline = RequestDeadlines::Clock::time_point::max();

}  // namespace

RequestDeadlines::RequestDeadlines(Clock::duration limit)
    : limit_(limit),
      slack_(std::clamp<Clock::duration>(limit / 4, std::chrono::milliseconds(10), std::chrono::seconds(1))),
      watcher_([this] { watch(); }) {}

RequestDeadlines::~RequestDeadlines() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

void RequestDeadlines::start_clock(Entry& entry) {
  entry.deadline = Clock::now() + limit_;
  // Every deadline is `limit` from when it was set, so a new one is never earlier than those
  // pending: only a first one needs to wake the watcher.
  if (next_ == k_no_deadline) {
    next_ = entry.deadline;
    changed_.notify_one();
  }
}

void RequestDeadlines::opened(const void* connection, int fd) {
  std::lock_guard lock(mutex_);
  Entry& entry = connections_[connection];
  entry.fd = fd;
  start_clock(entry);
}

void RequestDeadlines::answered(const void* connection) {
  std::lock_guard lock(mutex_);
  if (auto found = connections_.find(connection); found != connections_.end()) found->second.deadline = k_no_deadline;
}

void RequestDeadlines::ready(const void* connection) {
  std::lock_guard lock(mutex_);
  if (auto found = connections_.find(connection); found != connections_.end()) start_clock(found->second);
}

void RequestDeadlines::closed(const void* connection) {
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
}

void RequestDeadlines::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (next_ == k_no_deadline) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, next_ + slack_);
    }
    if (stopping_) break;
    const Clock::time_point now = Clock::now();
    Clock::time_point next = k_no_deadline;
    for (auto& [connection, entry] : connections_) {
      if (entry.deadline <= now) {
        // The socket stays the daemon's: closed() comes before the daemon closes it, and it
        // cannot come while the lock is held.
        shut_down_socket(entry.fd);
        entry.deadline = k_no_deadline;
      } else {
        next = std::min(next, entry.deadline);
      }
    }
    next_ = next;
  }
}

}  // namespace shell::localhost
