#include "shell/core/runtime/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>

#include "shell/core/base/panic.h"

namespace {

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
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    finished.wait();
    EXPECT_GT(runtime.worker_count(), static_cast<std::size_t>(k_blocked));
  }
}

TEST(AsyncRuntime, APanickingTaskIsReportedAndTheWorkersGoOn) {
  testing::internal::CaptureStderr();
  std::atomic<int> done{0};
  {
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
    runtime.spawn([held] { throw std::runtime_error("disk on fire"); });
    runtime.spawn([held] { throw 42; });
    for (int i = 0; i < 5; ++i) runtime.spawn([&done] { ++done; });
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(done, 5);
  EXPECT_EQ(held.use_count(), 1) << "the tasks' captures were let go";
  EXPECT_NE(err.find("thread 'async-worker': a task ended with an exception: disk on fire"), std::string::npos) << err;
  EXPECT_NE(err.find("thread 'async-worker': a task ended with an exception of unknown type"), std::string::npos) << err;
}

}  // namespace
