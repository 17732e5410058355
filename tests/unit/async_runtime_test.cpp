/*
 * Tests AsyncRuntime's spawn and spawn_in_order. It checks that workers are added when tasks
 * block, and that a panic or exception ends only its own task and is written to stderr. It also
 * checks that tasks spawned under one key run one at a time in spawn order while other keys go on.
 * The scoped blocks rely on the runtime's destructor waiting for spawned tasks, so captured stderr
 * and counters are read after the scope closes.
 */
#include "shell/core/runtime/async_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "shell/core/base/panic.h"

namespace {

// Twelve tasks wait on a promise that only a thirteenth task sets. With fewer workers than tasks
// the releasing task never runs, so the test passes only if the runtime adds workers; worker_count
// must end above twelve.
TEST(AsyncRuntime, TasksThatBlockDoNotStarveTheTaskThatReleasesThem) {
  constexpr int k_blocked = 12;  // well above the pool's first size
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch finished(k_blocked);
  {
    shell::AsyncRuntime runtime;
    for (int i = 0; i < k_blocked; ++i) {
      runtime.spawn([released, &finished] {
        released.wait();
        finished.count_down();
      });
    }
    std::promise<void> ran;
    runtime.spawn([&release, &ran] {
      release.set_value();
      ran.set_value();
    });
    // The ten-second bound turns a starvation hang into a failed test.
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    finished.wait();
    EXPECT_GT(runtime.worker_count(), static_cast<std::size_t>(k_blocked));
  }
}

TEST(AsyncRuntime, APanickingTaskIsReportedAndTheWorkersGoOn) {
  testing::internal::CaptureStderr();
  std::atomic<int> done{0};
  {
    // A single worker: the five later tasks need the same thread the panic happened on.
    shell::AsyncRuntime runtime(1);
    runtime.spawn([] { shell::panic("task broke"); });
    // Tasks may own what they work on.
    for (int i = 0; i < 5; ++i) runtime.spawn([owned = std::make_unique<int>(1), &done] { done += *owned; });
  }  // waits for every task
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(done, 5);
  EXPECT_TRUE(err.starts_with("thread 'async-worker' panicked at ")) << err;
  EXPECT_NE(err.find("task broke"), std::string::npos);
}

TEST(AsyncRuntime, ATaskThatThrowsEndsAloneLettingGoOfWhatItHeldAndTheWorkersGoOn) {
  testing::internal::CaptureStderr();
  std::atomic<int> done{0};
  auto held = std::make_shared<int>(1);
  {
    shell::AsyncRuntime runtime(1);
    // One task throws a std::exception, whose what() text is printed, and one throws an int,
    // reported as unknown type. held's use count falling back to 1 shows the throwing tasks'
    // closures were destroyed.
    runtime.spawn([held] { throw std::runtime_error("disk on fire"); });
    runtime.spawn([held] { throw 42; });
    for (int i = 0; i < 5; ++i) runtime.spawn([&done] { ++done; });
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(done, 5);
  EXPECT_EQ(held.use_count(), 1) << "the tasks' captures were let go";
  EXPECT_NE(err.find("thread 'async-worker': a task ended with an exception: disk on fire"), std::string::npos) << err;
  EXPECT_NE(err.find("thread 'async-worker': a task ended with an exception of unknown type"), std::string::npos)
      << err;
}

}  // namespace

namespace {

// Tasks of one key run one at a time in the order they were spawned, even when the first of them
// blocks; tasks of another key go on beside them meanwhile.
TEST(AsyncRuntime, TasksOfOneKeyRunOneAtATimeInTheirOrder) {
  shell::AsyncRuntime runtime;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<int> order;
  int running = 0;
  int most_at_once = 0;
  std::latch all_done(50);
  for (int i = 0; i < 50; ++i) {
    // Each task records its own index; running and most_at_once, guarded by the mutex, measure how
    // many tasks of the key were inside at once.
    runtime.spawn_in_order("page", [&, i, released] {
      {
        std::lock_guard lock(mutex);
        most_at_once = std::max(most_at_once, ++running);
      }
      // Only the first task blocks, so any later task that ran alongside it would push to order or
      // raise most_at_once.
      if (i == 0) released.wait();
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
        --running;
      }
      all_done.count_down();
    });
  }
  std::promise<void> other_ran;
  // This runs while task 0 of "page" is still blocked, proving keys do not share one queue.
  runtime.spawn_in_order("other page", [&] { other_ran.set_value(); });
  EXPECT_EQ(other_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "another key waited behind a blocked task";
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty()) << "a later task ran before the first had ended";
  }
  release.set_value();
  all_done.wait();
  std::vector<int> expected(50);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most_at_once, 1);
  // A task that throws ends alone; the key's later tasks still run.
  std::promise<void> after_throw;
  // The throw must not stop the key's queue: the next task for "page" must still run.
  runtime.spawn_in_order("page", [] { throw std::runtime_error("broken"); });
  runtime.spawn_in_order("page", [&] { after_throw.set_value(); });
  EXPECT_EQ(after_throw.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
