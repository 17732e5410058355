#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace shell::localhost {

// Gives memory back once a burst of connections has ended.
//
// Counts the server's open connections; when the count has fallen to zero and stayed there for
// `delay`, runs `release` once, on a thread of its own, so that no connection's thread waits for
// it. A connection that opens in the meantime puts it off until the count falls to zero again;
// the next run comes only after a connection has opened and closed since. Safe to use from any
// thread.
class IdleRelease {
 public:
  using Clock = std::chrono::steady_clock;

  IdleRelease(Clock::duration delay, std::function<void()> release);
  IdleRelease(const IdleRelease&) = delete;
  IdleRelease& operator=(const IdleRelease&) = delete;
  // Returns without running a release still pending; waits for one under way.
  ~IdleRelease();

  void opened();
  void closed();

 private:
  void watch();

  const Clock::duration delay_;
  const std::function<void()> release_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t open_ = 0;
  // When the release is due: set as the last connection closes, cleared as one opens.
  std::optional<Clock::time_point> due_;
  std::thread watcher_;
};

}  // namespace shell::localhost
