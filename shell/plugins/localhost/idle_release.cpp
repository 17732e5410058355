#include "shell/plugins/localhost/idle_release.h"

#include <utility>

namespace shell::localhost {

IdleRelease::IdleRelease(Clock::duration delay, std::function<void()> release)
    : delay_(delay), release_(std::move(release)), watcher_([this] { watch(); }) {}

IdleRelease::~IdleRelease() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

void IdleRelease::opened() {
  std::lock_guard lock(mutex_);
  ++open_;
  // The watcher, if it waits for the due time, finds it gone when it wakes; no need to wake it now.
  due_.reset();
}

void IdleRelease::closed() {
  std::lock_guard lock(mutex_);
  if (open_ == 0) return;  // a close without its open changes nothing
  --open_;
  if (open_ != 0) return;
  due_ = Clock::now() + delay_;
  changed_.notify_one();
}

void IdleRelease::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!due_) {
      changed_.wait(lock);
      continue;
    }
    if (Clock::now() < *due_) {
      changed_.wait_until(lock, *due_);
      continue;
    }
    due_.reset();
    // Connections open and close while it runs; one that ends the next idle period sets a new due
    // time, which the loop sees once this run is over.
    lock.unlock();
    release_();
    lock.lock();
  }
}

}  // namespace shell::localhost
