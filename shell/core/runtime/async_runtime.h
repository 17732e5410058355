#pragma once

// The pool of worker threads that runs the program's background tasks. Tasks may block (a dialog
// that waits for the user, a download): when every worker is busy, a new task gets a new worker
// instead of waiting behind the blocked ones.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell {

class AsyncRuntime {
 public:
  static constexpr std::size_t k_min_workers = 4;

  explicit AsyncRuntime(std::size_t min_workers = k_min_workers);
  // Waits until every task started so far has finished.
  ~AsyncRuntime();

  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Starts `task` detached: nothing waits for it and it cannot be cancelled. A task that panics
  // or throws ends with a report on standard error and what it captured is let go (a command's
  // reply that it held answers "the command ended without an answer"); the worker goes on with
  // the next task.
  void spawn(std::move_only_function<void()> task);

  // Like spawn, but `task` starts only after every task spawned earlier with the same `key` has
  // ended: tasks of one key run one at a time, in the order they were spawned (a page's file
  // commands, so that they take effect in the order the page issued them). Tasks of other keys,
  // and spawn's, go on beside them.
  void spawn_in_order(std::string key, std::move_only_function<void()> task);

  std::size_t worker_count() const;

  // Waits until no task runs or waits to run, the calling task aside, or until `limit` has passed;
  // true when that point was reached. For the way out: work in flight (a write) may finish before
  // the process ends, but nothing keeps it from ending.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  void start_worker();  // with mutex_ held
  void worker_main();
  void run_in_order(const std::string& key);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable worker_gone_;
  // Signalled whenever a task has ended.
  std::condition_variable task_done_;
  std::deque<std::move_only_function<void()>> queue_;
  // Tasks spawned in order that wait for their turn, by key; a key is here while its tasks run.
  std::map<std::string, std::deque<std::move_only_function<void()>>, std::less<>> in_order_;
  std::size_t min_workers_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace shell
