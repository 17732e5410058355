/*
 * Tests the application shell that Builder makes over a TestBackend: plug-in start order and
 * failure, the run loop's event sequence and exit codes, typed state, calls sent to the main
 * thread, event delivery and window creation. Plug-ins write into a shared, mutex-guarded Log, so
 * the order of starts, run events, window events and cleanups can be compared as a list of lines.
 * build keeps a raw pointer to the backend before handing it to the app, so tests can drive
 * windows afterwards. Death tests use the threadsafe style because the app works on several
 * threads.
 */
#include "shell/core/app/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/support/test_backend.h"

namespace {

using shell::App;
using shell::Builder;
using shell::RunEvent;
using shell::testing::test_context;
using shell::testing::TestBackend;

// Records what happens to it in a log shared by all plug-ins of a test.
struct Log {
  // Plug-ins and worker tasks may add lines from different threads, so every access takes this
  // lock.
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // get returns a copy made under the lock, so callers can inspect it while other threads keep
  // adding lines.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

std::string describe(const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::ready: return "ready";
    case RunEvent::Kind::exit_requested:
      // An exit request without a code is shown as "none", which separates a closed last window
      // from app.exit(0).
      return "exit requested " + (event.exit_code ? std::to_string(*event.exit_code) : std::string("none"));
    case RunEvent::Kind::exit: return "exit";
  }
  // Reached only if the event kind is not one of the listed values.
  return "?";
}

class RecordingPlugin : public shell::Plugin {
 public:
  RecordingPlugin(std::string name, Log& log, std::optional<std::string> failure = std::nullopt)
      : Plugin(std::move(name)), log_(log), failure_(std::move(failure)) {}

  shell::Result<void> start(App&, const nlohmann::json* config) override {
    // A plug-in with no entry in the configuration gets a null pointer here, so the log shows
    // "without config".
    log_.add("start " + name() + (config ? " " + config->dump() : " without config"));
    // Returning an error makes the build stop at this plug-in.
    if (failure_) return shell::fail(*failure_);
    return {};
  }
  void on_run_event(App&, const RunEvent& event) override { log_.add(name() + ": " + describe(event)); }
  void cleanup(App&) override { log_.add("cleanup " + name()); }
  void on_window_event(App&, const shell::WindowEvent& event) override {
    // The array is indexed by the enum's value, so its order must follow the order of
    // WindowEvent::Kind.
    static const char* const k_kinds[] = {"created",       "moved",           "resized",
                                          "state_changed", "close_requested", "destroyed"};
    log_.add(name() + ": " + k_kinds[static_cast<int>(event.kind)] + " " + event.label +
             (event.window ? "" : " (gone)"));
  }

 private:
  Log& log_;
  std::optional<std::string> failure_;
};

struct Built {
  std::unique_ptr<App> app;
  // The backend is owned by the app; this pointer stays valid only as long as the app does.
  TestBackend* backend;
};

Built build(Builder builder, shell::Context context = test_context()) {
  auto backend = std::make_unique<TestBackend>();
  // The raw pointer is taken before ownership moves into build.
  TestBackend* raw = backend.get();
  auto app = std::move(builder).build(std::move(context), std::move(backend));
  if (!app) ADD_FAILURE() << app.error().message;
  // On failure a test failure is recorded and the app is null, so callers assert on it before use.
  return {app ? std::move(*app) : nullptr, raw};
}

// The way out (an exit, a restart) lets background work in flight finish, for a bounded time.
TEST(App, TheWayOutLetsWorkInFlightFinishButDoesNotWaitForEver) {
  Built built = build(Builder());
  ASSERT_TRUE(built.app);
  std::atomic<bool> written = false;
  // The promise ensures the task is already running before the cleanup begins, so the cleanup
  // really has work in flight to wait for.
  std::promise<void> started;
  built.app->spawn([&] {
    started.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    written = true;
  });
  started.get_future().wait();
  built.app->cleanup_before_exit();
  EXPECT_TRUE(written) << "the way out did not wait for the write in flight";

  shell::AsyncRuntime runtime;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  runtime.spawn([released] { released.wait(); });
  const auto before = std::chrono::steady_clock::now();
  // A task blocked on the future keeps the runtime busy, so wait_idle gives up and returns false,
  // but only after the full 200 ms.
  EXPECT_FALSE(runtime.wait_idle(std::chrono::milliseconds(200)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
  release.set_value();
  // Once released, the task finishes and the runtime reports idle well inside the limit.
  EXPECT_TRUE(runtime.wait_idle(std::chrono::seconds(10)));
  // A task that asks waits for the others only, never for itself.
  std::promise<bool> from_task;
  // If the waiting task counted itself, this call would time out and yield false.
  runtime.spawn([&] { from_task.set_value(runtime.wait_idle(std::chrono::seconds(10))); });
  EXPECT_TRUE(from_task.get_future().get());
}

TEST(Builder, StartsPluginsInRegistrationOrderWithTheirConfigurationEntry) {
  Log log;
  shell::PluginConfig config;
  // Configuration entries are keyed by plug-in name, so only b receives one.
  config.emplace("b", nlohmann::json{{"key", 1}});
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("a", log))
      .plugin(std::make_unique<RecordingPlugin>("b", log))
      .plugin(std::make_unique<RecordingPlugin>("c", log));
  auto built = build(std::move(builder), test_context(std::move(config)));
  ASSERT_TRUE(built.app);
  EXPECT_EQ(log.get(),
            (std::vector<std::string>{"start a without config", "start b {\"key\":1}", "start c without config"}));
}

TEST(Builder, TheFirstPluginThatFailsToStartFailsTheBuildAndNothingAfterItStarts) {
  Log log;
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("a", log))
      .plugin(std::make_unique<RecordingPlugin>("b", log, "port taken"))
      .plugin(std::make_unique<RecordingPlugin>("c", log));
  auto result = std::move(builder).build(test_context(), std::make_unique<TestBackend>());
  ASSERT_FALSE(result);
  // The error text names the failing plug-in and carries its own message after "failed to start:
  // ".
  EXPECT_EQ(result.error().message, "plugin b failed to start: port taken");
  // c is never started; start stops at the first failure.
  EXPECT_EQ(log.get(), (std::vector<std::string>{"start a without config", "start b without config"}));
}

class EndingPlugin : public shell::Plugin {
 public:
  EndingPlugin() : Plugin("ending") {}
  shell::Result<void> start(App& app, const nlohmann::json*) override {
    // The plug-in runs the app's exit cleanup itself and then ends the process, so build never
    // returns.
    app.cleanup_before_exit();
    std::fputs("handed over\n", stderr);
    std::exit(0);
  }
};

TEST(BuilderDeathTest, APluginMayEndTheProcessDuringItsStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto build_with_ending_plugin = [] {
    Log log;
    Builder builder;
    builder.plugin(std::make_unique<EndingPlugin>()).plugin(std::make_unique<RecordingPlugin>("later", log));
    (void)std::move(builder).build(test_context(), std::make_unique<TestBackend>());
    std::fputs("build returned\n", stderr);
  };
  // The pattern must match all of stderr, so the test also fails if "build returned" is printed.
  EXPECT_EXIT(build_with_ending_plugin(), testing::ExitedWithCode(0), "^handed over\n$");
}

TEST(Run, SetupRunsOnceWhenTheLoopIsReadyAndEveryRunEventReachesPluginsThenTheHandler) {
  Log log;
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("p", log)).setup([&log](App& app) -> shell::Result<void> {
    // Setup runs on the loop's thread, so on_main_thread reports yes.
    log.add(std::string("setup on main thread: ") + (app.on_main_thread() ? "yes" : "no"));
    // Asked from a worker, as an update command would.
    app.spawn([&app] { app.exit(7); });
    return {};
  });
  auto built = build(std::move(builder));
  std::thread::id handler_thread;
  // run_return hands back the loop's exit code instead of ending the process.
  int code = built.app->run_return([&](App&, const RunEvent& event) {
    handler_thread = std::this_thread::get_id();
    log.add("handler: " + describe(event));
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
  // For each run event the plug-ins are told before the handler. Plug-in cleanup comes after the
  // exit event.
  EXPECT_EQ(log.get(), (std::vector<std::string>{"start p without config", "setup on main thread: yes", "p: ready",
                                                 "handler: ready", "p: exit requested 7", "handler: exit requested 7",
                                                 "p: exit", "handler: exit", "cleanup p"}));
  // The backend is cleaned up exactly once.
  EXPECT_EQ(built.backend->cleanups(), 1);
}

TEST(Run, ClosingTheLastWindowRequestsAnExitWithoutCodeAndTheLoopEndsWithZero) {
  Log log;
  Builder builder;
  builder.setup([](App& app) -> shell::Result<void> {
    for (const char* label : {"main", "second"}) {
      auto window = app.create_webview_window({.label = label, .url = *shell::Url::parse("http://localhost:1/")});
      if (!window) return std::unexpected(window.error());
    }
    auto& backend = static_cast<TestBackend&>(app.backend());
    // The closes are queued to the main thread, so they run after setup returns and the loop is
    // going.
    app.run_on_main_thread([&backend] { backend.close_window("second"); });
    app.run_on_main_thread([&backend] { backend.close_window("main"); });
    return {};
  });
  auto built = build(std::move(builder));
  int code = built.app->run_return([&](App&, const RunEvent& event) { log.add(describe(event)); });
  // Closing the last window requests an exit with no code, and the loop then ends with 0.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log.get(), (std::vector<std::string>{"ready", "exit requested none", "exit"}));
  // A closed window is no longer found by its label.
  EXPECT_EQ(built.app->get_webview_window("main"), nullptr);
}

TEST(Run, PluginsSeeWindowEventsInRegistrationOrder) {
  Log log;
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("a", log)).plugin(std::make_unique<RecordingPlugin>("b", log));
  builder.setup([](App& app) -> shell::Result<void> {
    auto window = app.create_webview_window({.label = "main", .url = *shell::Url::parse("http://localhost:1/")});
    if (!window) return std::unexpected(window.error());
    auto& backend = static_cast<TestBackend&>(app.backend());
    // A moved event is reported for the window and then the window is closed, so each plug-in sees
    // created, moved, close_requested and destroyed.
    backend.report("main", shell::WindowEvent::Kind::moved);
    backend.close_window("main");
    return {};
  });
  auto built = build(std::move(builder));
  built.app->run_return(nullptr);
  auto lines = log.get();
  std::vector<std::string> window_lines;
  for (const auto& line : lines) {
    // Only window-event lines contain " main"; this drops starts and run events.
    if (line.find(" main") != std::string::npos) window_lines.push_back(line);
  }
  EXPECT_EQ(window_lines,
            (std::vector<std::string>{"a: created main", "b: created main", "a: moved main", "b: moved main",
                                      "a: close_requested main", "b: close_requested main", "a: destroyed main (gone)",
                                      "b: destroyed main (gone)"}));
}

TEST(RunDeathTest, TheProcessEndsWithTheLoopsExitCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    Builder builder;
    builder.setup([](App& app) -> shell::Result<void> {
      app.exit(3);
      return {};
    });
    auto built = build(std::move(builder));
    // Unlike run_return, run ends the process with the loop's exit code after the exit event has
    // been delivered.
    built.app->run([](App&, const RunEvent& event) {
      if (event.kind == RunEvent::Kind::exit) std::fputs("exit event\n", stderr);
    });
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(3), "^exit event\n$");
}

TEST(RunDeathTest, ASetupErrorStopsTheProgramWithItsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    Builder builder;
    builder.setup([](App&) -> shell::Result<void> { return shell::fail("no webview"); });
    build(std::move(builder)).app->run([](App&, const RunEvent&) {});
  };
  // A failing setup ends the process with code 101 and "Failed to setup app: " before its message.
  EXPECT_EXIT(run(), testing::ExitedWithCode(101), "^Failed to setup app: no webview\n$");
}

struct Counter {
  int value = 0;
};
struct NeverManaged {};

TEST(State, OneStatePerTypeRegisteredOnTheBuilderOrTheApp) {
  Builder builder;
  // Only the first value of a type is kept, so Counter{2} is ignored.
  builder.manage(Counter{1}).manage(Counter{2});
  auto built = build(std::move(builder));
  EXPECT_EQ(built.app->state<Counter>().value, 1);
  // state returns a reference, so writes through it persist.
  built.app->state<Counter>().value = 5;
  EXPECT_EQ(built.app->state<Counter>().value, 5);
  // manage on the app refuses a type that is already managed and accepts a new one.
  EXPECT_FALSE(built.app->manage(Counter{9}));
  EXPECT_EQ(built.app->try_state<NeverManaged>(), nullptr);
  EXPECT_TRUE(built.app->manage(std::string("text")));
  EXPECT_EQ(built.app->state<std::string>(), "text");
  // The path service is always there.
  EXPECT_NE(built.app->try_state<shell::PathResolver>(), nullptr);
}

TEST(StateDeathTest, AMissingStateIsFatalAndNamesTheType) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto built = build(Builder());
  // A missing type exits with 101 and names the type in backticks in the message.
  EXPECT_EXIT(built.app->state<NeverManaged>(), testing::ExitedWithCode(101),
              "`\\(anonymous namespace\\)::NeverManaged`");
}

TEST(MainThread, WorkersWaitForResultsFromTheLoopAndGetAnErrorOnceItHasEnded) {
  std::promise<shell::Result<int>> during_loop;
  std::promise<shell::Result<int>> after_loop;
  std::promise<void> loop_over;
  Builder builder;
  builder.setup([&](App& app) -> shell::Result<void> {
    app.spawn([&app, &during_loop] {
      // The call blocks the worker until the main thread runs the function, and then it returns
      // the function's result: 42 only if the function ran on that thread.
      during_loop.set_value(app.run_on_main_thread_and_wait([&app] { return app.on_main_thread() ? 42 : -1; }));
      app.exit(0);
    });
    return {};
  });
  auto built = build(std::move(builder));
  App& app = *built.app;
  app.spawn([&app, &after_loop, &loop_over] {
    // This worker waits until run_return has come back, so its call is made after the loop has
    // ended.
    loop_over.get_future().wait();
    after_loop.set_value(app.run_on_main_thread_and_wait([] { return 1; }));
  });
  built.app->run_return([](App&, const RunEvent&) {});
  loop_over.set_value();
  EXPECT_EQ(during_loop.get_future().get(), shell::Result<int>(42));
  auto late = after_loop.get_future().get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the event loop has ended");
}

TEST(MainThread, AWaiterWhoseWorkTheEndingLoopDropsIsReleasedWithAnError) {
  std::promise<shell::Result<void>> waited;
  Builder builder;
  builder.setup([&](App& app) -> shell::Result<void> {
    // The exit request is queued first, so the loop ends before it reaches the waiter's work.
    app.exit(0);
    app.spawn([&app, &waited] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      waited.set_value(app.run_on_main_thread_and_wait([] {}));
    });
    return {};
  });
  auto built = build(std::move(builder));
  built.app->run_return([](App&, const RunEvent& event) {
    // Hold the loop until the waiter's work is queued behind the exit request.
    if (event.kind == RunEvent::Kind::exit_requested) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  // The waiter is released with an error instead of blocking for ever.
  auto result = waited.get_future().get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the event loop has ended");
}

TEST(Events, ReachNativeListenersOfThatNameAndThePagesListening) {
  auto built = build(Builder());
  App& app = *built.app;
  ASSERT_TRUE(app.create_webview_window({.label = "main", .url = *shell::Url::parse("pelsor://localhost/")}));
  // A page channel for window "main" is opened and registered as a listener, so emitted events
  // also reach the page.
  shell::Channel page = app.channels().open("main", shell::Origin::local(), 3);
  app.events().listen_page("deep-link://new-url", "main", shell::EventTarget::any(), page);
  std::vector<std::string> heard;
  auto first =
      app.listen("deep-link://new-url", [&](const shell::Event& e) { heard.push_back("1 " + e.payload.dump()); });
  app.listen("deep-link://new-url", [&](const shell::Event& e) { heard.push_back("2 " + e.payload.dump()); });
  app.listen("other://event", [&](const shell::Event&) { heard.emplace_back("other"); });
  app.emit("deep-link://new-url", nlohmann::json::array({"trecvant://a"}));
  app.unlisten(first);
  app.emit("deep-link://new-url", nullptr);
  // After unlisten only the second listener hears the second emit, whose null payload prints as
  // null.
  EXPECT_EQ(heard, (std::vector<std::string>{"1 [\"trecvant://a\"]", "2 [\"trecvant://a\"]", "2 null"}));
  // The predicate never holds, so the backend is pumped for the full 20 ms, giving the queued page
  // deliveries time to arrive.
  built.backend->pump_until([] { return false; }, std::chrono::milliseconds(20));
  auto pages = built.backend->page_events();
  // The page receives both emits, one per call.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].name, "deep-link://new-url");
  EXPECT_EQ(pages[0].payload, nlohmann::json::array({"trecvant://a"}));
}

class ScriptPlugin : public shell::Plugin {
 public:
  // Page scripts are registered when the plug-in is constructed; each new window gets them in
  // plug-in registration order.
  ScriptPlugin(std::string name, std::string script) : Plugin(std::move(name)) { add_page_script(std::move(script)); }
};

TEST(Windows, AreFoundByLabelCarryThePluginsPageScriptsAndLabelsAreUnique) {
  Builder builder;
  builder.plugin(std::make_unique<ScriptPlugin>("one", "window.one = 1;"))
      .plugin(std::make_unique<ScriptPlugin>("two", "window.two = 2;"));
  auto built = build(std::move(builder));
  App& app = *built.app;
  shell::WebviewWindowOptions options{.label = "main", .url = *shell::Url::parse("http://localhost:4000")};
  options.title = "Title";
  options.inner_size = shell::LogicalSize{1920, 1080};
  auto window = app.create_webview_window(options);
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_EQ(app.get_webview_window("main"), *window);
  EXPECT_EQ(app.get_webview_window("other"), nullptr);
  auto test_window = built.backend->window("main");
  EXPECT_EQ(test_window->page_scripts(), (std::vector<std::string>{"window.one = 1;", "window.two = 2;"}));
  // The stored URL is the parsed form, which adds a trailing slash to the bare host.
  EXPECT_EQ(test_window->options().url.text, "http://localhost:4000/");

  auto again = app.create_webview_window(options);
  ASSERT_FALSE(again);
  // Labels are unique: a second window with the same label is refused.
  EXPECT_EQ(again.error().message, "a window with label `main` already exists");

  // The backend's next window creation fails with this text, and that error is passed back
  // unchanged.
  built.backend->fail_next_window("no display");
  auto failed = app.create_webview_window({.label = "broken", .url = options.url});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no display");
  // The failed window is not registered, so only "main" remains.
  EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main"}));
}

}  // namespace
