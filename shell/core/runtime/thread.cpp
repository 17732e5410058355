/*
 * Runs a function on a new pthread with a chosen stack size and waits for it, turning a Panic
 * thrown inside into a failure. run_thread passes the address of a ThreadStart on its own stack to
 * thread_main; it stays valid because pthread_join returns only after the thread ends, and
 * thread_main stores the report there for run_thread to read after the join.
 */
#include "shell/core/runtime/thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "shell/core/base/os_error.h"
#include "shell/core/base/panic.h"

namespace shell {

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
  std::optional<std::string> panic_report;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  try {
    start->body();
  } catch (const Panic& p) {
    start->panic_report = p.report();
  }
  if (start->panic_report) {
    std::string line = "thread '" + start->name + "' " + *start->panic_report + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return nullptr;
}

}  // namespace

std::expected<void, ThreadFailure> run_thread(const std::string& name, std::size_t stack_size,
                                              std::function<void()> body) {
  ThreadStart start{name, std::move(body), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return std::unexpected(ThreadFailure{ThreadFailure::Kind::could_not_start, os_error_text(rc)});
  }
  // Linux thread names hold at most 15 characters plus the NUL; the name is set only after the
  // thread has started.
  pthread_setname_np(thread, name.substr(0, 15).c_str());
  pthread_join(thread, nullptr);
  if (start.panic_report) {
    return std::unexpected(ThreadFailure{ThreadFailure::Kind::panicked, *start.panic_report});
  }
  return {};
}

}  // namespace shell
