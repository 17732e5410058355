#include "shell/core/runtime/async_runtime.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "shell/core/base/fatal.h"
#include "shell/core/base/panic.h"

namespace shell {

namespace {

// Workers above the minimum that found nothing to do for this long go away again.
constexpr auto k_idle_timeout = std::chrono::seconds(10);

void report(std::string line) {
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Whether the calling thread is one of a runtime's workers, running a task.
thread_local bool t_in_task = false;

// Whatever a task throws ends that task only: what it held (a command's reply, say) is let go as
// for a task that returned, and the caller goes on.
void run_guarded(std::move_only_function<void()>& task) {
  try {
    task();
  } catch (const Panic& p) {
    report("thread 'async-worker' " + p.report());
  } catch (const std::exception& e) {
    report(std::string("thread 'async-worker': a task ended with an exception: ") + e.what());
  } catch (...) {
    report("thread 'async-worker': a task ended with an exception of unknown type");
  }
  task = nullptr;  // release what the task captured before going on
}

}  // namespace

AsyncRuntime::AsyncRuntime(std::size_t min_workers) : min_workers_(min_workers == 0 ? 1 : min_workers) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_workers_; ++i) start_worker();
}

AsyncRuntime::~AsyncRuntime() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  worker_gone_.wait(lock, [this] { return workers_ == 0; });
}

void AsyncRuntime::spawn(std::move_only_function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) fatal("a task was started on an async runtime that is shutting down");
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size()) start_worker();
  wake_.notify_one();
}

void AsyncRuntime::spawn_in_order(std::string key, std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    auto [waiting, first] = in_order_.try_emplace(key);
    waiting->second.push_back(std::move(task));
    // A key already here has a runner at work, which takes this task in its turn.
    if (!first) return;
  }
  spawn([this, key = std::move(key)] { run_in_order(key); });
}

void AsyncRuntime::run_in_order(const std::string& key) {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::lock_guard lock(mutex_);
      auto waiting = in_order_.find(key);
      if (waiting->second.empty()) {
        in_order_.erase(waiting);
        return;
      }
      task = std::move(waiting->second.front());
      waiting->second.pop_front();
    }
    run_guarded(task);
  }
}

bool AsyncRuntime::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const std::size_t own = t_in_task ? 1 : 0;
  return task_done_.wait_for(lock, limit, [&] { return queue_.empty() && workers_ - idle_ <= own; });
}

std::size_t AsyncRuntime::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

void AsyncRuntime::start_worker() {
  // Detached threads: the destructor waits for the count to reach zero instead of joining, so a
  // worker that retires on its own needs nobody to collect it.
  try {
    std::thread(&AsyncRuntime::worker_main, this).detach();
  } catch (const std::system_error& e) {
    if (workers_ == 0) fatal(std::string("unable to start an async worker thread: ") + e.what());
    return;  // the queued task waits for a busy worker instead
  }
  ++workers_;
  ++idle_;
}

void AsyncRuntime::worker_main() {
  pthread_setname_np(pthread_self(), "async-worker");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      bool woke = wake_.wait_for(lock, k_idle_timeout, [this] { return stopping_ || !queue_.empty(); });
      if (!woke && workers_ > min_workers_) break;
      continue;
    }
    std::move_only_function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();
    t_in_task = true;
    run_guarded(task);
    t_in_task = false;
    lock.lock();
    ++idle_;
    task_done_.notify_all();
  }
  --idle_;
  --workers_;
  worker_gone_.notify_all();
}

}  // namespace shell
