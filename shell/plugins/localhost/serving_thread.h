#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "shell/core/assets/assets.h"

namespace shell::localhost {

// Written, with the system's error, to standard error when the port cannot be bound.
inline constexpr std::string_view k_spawn_failure = "Unable to spawn server";

// Serves the assets on "localhost" at `port` from a thread of its own, for as long as the object
// lives. Whoever creates it is not told whether serving works: when the port cannot be bound, the
// thread writes k_spawn_failure, ": " and the error to standard error and ends, and the program
// runs on without a server.
class ServingThread {
 public:
  ServingThread(const Assets& assets, std::uint16_t port);
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;
  ~ServingThread();

 private:
  void serve(const Assets& assets, std::uint16_t port);

  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace shell::localhost
