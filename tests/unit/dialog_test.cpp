/*
 * Tests DialogService directly on TestBackend while an event loop runs. make_app builds an app
 * without plugins and returns it with a raw pointer to its backend. Each loop test calls
 * run_return on the test thread. A worker thread shows dialogs, and a driver thread polls the
 * backend with eventually(), dismisses dialogs on the loop through run_on_main_thread_and_wait,
 * and then calls exit so run_return returns. The checks cover: show returning at once,
 * show_and_wait blocking until dismissal, waiting failing instead of hanging, and the dialog
 * plugin's service titling dialogs with the package name.
 */
#include "shell/core/ui/dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "shell/core/app/app.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "tests/support/test_backend.h"

namespace {

using namespace std::chrono_literals;
using shell::App;
using shell::DialogService;
using shell::MessageDialog;
using shell::MessageDialogKind;
using shell::testing::TestBackend;

struct Running {
  std::unique_ptr<App> app;
  TestBackend* backend;
};

Running make_app() {
  auto backend = std::make_unique<TestBackend>();
  TestBackend* raw = backend.get();
  auto app = shell::Builder().build(shell::testing::test_context(), std::move(backend));
  EXPECT_TRUE(app);
  return {std::move(*app), raw};
}

// Polls from a thread other than the loop's until `done` holds.
bool eventually(const std::function<bool()>& done) {
  // Polls every 2 ms and gives up after 5 seconds, so a dialog that never shows fails the test
  // instead of hanging it.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(Dialogs, ShowReturnsAtOnceAndShowAndWaitBlocksUntilDismissed) {
  auto [app, backend] = make_app();
  DialogService dialogs(app->backend(), "Pelsor");
  std::promise<shell::Result<bool>> first_promise, second_promise;
  auto first = first_promise.get_future();
  auto second = second_promise.get_future();
  std::thread worker([&] {
    // show does not wait, so the second dialog appears while the first is still open. That is why
    // the driver waits for two dialogs at once.
    dialogs.show(MessageDialog("no waiting"));
    first_promise.set_value(dialogs.show_and_wait(
        MessageDialog("Error encountered").set_title("Update").set_kind(MessageDialogKind::error)));
    second_promise.set_value(
        dialogs.show_and_wait(MessageDialog("question").set_buttons(shell::MessageDialogButtons::ok_cancel)));
  });
  std::thread driver([&, backend = backend] {
    ASSERT_TRUE(eventually([&] { return backend->dialogs().size() == 2; }));
    auto shown = backend->dialogs();
    EXPECT_EQ(shown[0].text, "no waiting");
    EXPECT_EQ(shown[0].title, "Pelsor") << "the default title";
    EXPECT_EQ(shown[0].kind, MessageDialogKind::info);
    EXPECT_EQ(shown[0].buttons, shell::MessageDialogButtons::ok);
    EXPECT_EQ(shown[1].title, "Update");
    EXPECT_EQ(shown[1].kind, MessageDialogKind::error);
    EXPECT_FALSE(shown[1].owner);
    // 100 ms without a result shows that show_and_wait is still blocked.
    EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout) << "the caller did not wait";
    // Index 1 is the "Error encountered" dialog, and accepting it answers true. Only then does the
    // worker show the third dialog, which is declined and answers false.
    auto dismissed = app->run_on_main_thread_and_wait([&] { backend->dismiss_dialog(1, true); });
    EXPECT_TRUE(dismissed) << dismissed.error().message;
    ASSERT_TRUE(eventually([&] { return backend->dialogs().size() == 3; }));
    dismissed = app->run_on_main_thread_and_wait([&] { backend->dismiss_dialog(2, false); });
    EXPECT_TRUE(dismissed) << dismissed.error().message;
    // exit makes run_return on the test thread return. After that, both threads are joined.
    app->exit(0);
  });
  app->run_return(nullptr);
  driver.join();
  worker.join();
  EXPECT_EQ(first.get(), true);
  EXPECT_EQ(second.get(), false);
}

TEST(Dialogs, WaitingFailsInsteadOfHangingWhenTheLoopCannotShowOrEndsFirst) {
  auto [app, backend] = make_app();
  DialogService dialogs(app->backend(), "Pelsor");
  std::promise<shell::Result<bool>> open_at_end;
  auto left_open = open_at_end.get_future();
  // This dialog is never dismissed. Its wait ends only when the loop ends, with an error.
  std::thread worker([&] { open_at_end.set_value(dialogs.show_and_wait(MessageDialog("left open"))); });
  std::thread driver([&, backend = backend] {
    ASSERT_TRUE(eventually([&] { return backend->dialogs().size() == 1; }));
    // On the loop's own thread, waiting would wait for itself.
    auto self = app->run_on_main_thread_and_wait([&] { return dialogs.show_and_wait(MessageDialog("on the loop")); });
    // The hop to the loop thread succeeded, but the wait inside it was refused.
    ASSERT_TRUE(self);
    ASSERT_FALSE(*self);
    EXPECT_EQ(self->error().message, "a dialog cannot be waited for on the event-loop thread");
    app->exit(0);
  });
  app->run_return(nullptr);
  driver.join();
  worker.join();
  auto left = left_open.get();
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().message, "the event loop has ended");

  shell::Result<bool> too_late;
  // Once the loop has ended, show_and_wait fails straight away instead of blocking.
  std::thread([&] { too_late = dialogs.show_and_wait(MessageDialog("too late")); }).join();
  ASSERT_FALSE(too_late);
  EXPECT_EQ(too_late.error().message, "the event loop has ended");
  dialogs.show(MessageDialog("dropped quietly"));
  // Only "left open" reached the backend. The on-loop dialog and the late show were never shown.
  EXPECT_EQ(backend->dialogs().size(), 1u);
}

TEST(Dialogs, ThePluginKeepsAServiceThatTitlesDialogsWithTheApplicationsName) {
  auto backend = std::make_unique<TestBackend>();
  TestBackend* raw = backend.get();
  shell::Context context = shell::testing::test_context();
  // The package name becomes the service's default title.
  context.package_info.name = "Pelsor";
  shell::Builder builder;
  builder.plugin(shell::dialog::init());
  auto app = std::move(builder).build(std::move(context), std::move(backend));
  ASSERT_TRUE(app);
  // A copy of the handle, as a task would take it.
  DialogService copy = shell::dialog::service(**app);
  copy.show(MessageDialog("There are currently no updates available.").set_title("Update"));
  copy.show(MessageDialog("untitled"));
  (*app)->exit(0);
  (*app)->run_return(nullptr);
  // Both shows were queued before the loop ran, and running it after exit was requested still
  // delivered them.
  auto shown = raw->dialogs();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Update");
  EXPECT_EQ(shown[1].title, "Pelsor");
}

}  // namespace
