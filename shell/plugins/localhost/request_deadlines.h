#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace shell::localhost {

// Closes connections that take too long to deliver a request.
//
// The HTTP daemon only times out a connection that goes silent; one that trickles a byte now and
// then would keep its slot for ever. Here every connection has until `limit` after it became ready
// for a request (opened, or its previous answer sent) to complete one; a connection past its
// deadline has its socket shut down from a thread of its own, and the daemon then closes it as it
// would any connection that the client ended. Deadlines are checked up to a quarter of `limit`
// late (at most a second), so that many connections cost one pass now and then; with no deadline
// pending the thread sleeps. Safe to use from any thread.
class RequestDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RequestDeadlines(Clock::duration limit);
  RequestDeadlines(const RequestDeadlines&) = delete;
  RequestDeadlines& operator=(const RequestDeadlines&) = delete;
  ~RequestDeadlines();

  // `connection` names the connection until closed(); `fd` is its socket, which the daemon keeps
  // open until it has called closed().
  void opened(const void* connection, int fd);
  // Its request is in and answered: no deadline while the answer goes out.
  void answered(const void* connection);
  // Its answer is out: the next request starts its clock.
  void ready(const void* connection);
  void closed(const void* connection);

 private:
  struct Entry {
    int fd;
    Clock::time_point deadline;
  };

  void start_clock(Entry& entry);
  void watch();

  const Clock::duration limit_;
  const Clock::duration slack_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::unordered_map<const void*, Entry> connections_;
  // The earliest deadline of any connection, or none; the watcher sleeps until then.
  Clock::time_point next_ = Clock::time_point::max();
  std::thread watcher_;
};

}  // namespace shell::localhost
