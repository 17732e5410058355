/*
 * Keeps an asset server alive on its own thread. The thread starts the server, then blocks until
 * the destructor sets stopping_ and wakes it. If the server fails to start, the thread reports the
 * error and ends early, and join still works.
 */
#include "shell/plugins/localhost/serving_thread.h"

#include <cstdio>
#include <string>

#include "shell/plugins/localhost/asset_server.h"

namespace shell::localhost {

ServingThread::ServingThread(const Assets& assets, std::uint16_t port)
    : thread_([this, &assets, port] { serve(assets, port); }) {}

ServingThread::~ServingThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  thread_.join();
}

void ServingThread::serve(const Assets& assets, std::uint16_t port) {
  auto server = AssetServer::start(assets, port);
  if (!server) {
    std::string line = std::string(k_spawn_failure) + ": " + server.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  std::unique_lock lock(mutex_);
  // The predicate makes a wakeup count only once stopping_ is set; a notify that comes before the
  // wait is not lost.
  stop_requested_.wait(lock, [this] { return stopping_; });
}

}  // namespace shell::localhost
