#pragma once

// The application: built once from plug-ins, managed state, a setup hook and a command handler,
// then run on the process's first thread until its event loop ends.

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/core/app/context.h"
#include "shell/core/app/events.h"
#include "shell/core/app/plugin.h"
#include "shell/core/app/run_event.h"
#include "shell/core/app/state.h"
#include "shell/core/base/error.h"
#include "shell/core/bridge/batch_order.h"
#include "shell/core/bridge/call_order.h"
#include "shell/core/bridge/channel.h"
#include "shell/core/bridge/invocation.h"
#include "shell/core/bridge/resources.h"
#include "shell/core/runtime/async_runtime.h"
#include "shell/core/runtime/path.h"
#include "shell/core/runtime/process.h"
#include "shell/core/ui/backend.h"

namespace shell {

class App;

using SetupHook = std::function<Result<void>(App&)>;
// The application's handler for commands that are not plug-in commands; false: not taken.
using InvokeHandler = std::function<bool(Invocation)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
// Makes the backend once the plug-ins that start before it have started (see Plugin::starts_before_backend).
using BackendFactory = std::move_only_function<Result<std::unique_ptr<Backend>>()>;

class Builder {
 public:
  Builder();

  // Plug-ins start in the order they are registered here.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  // `page_origins`: the remote origins (as the engine's Origin header names them, e.g.
  // "http://localhost:1430") whose pages may send the application's own commands, besides the
  // shell's own pages. Every other page is refused before its arguments are read: those commands
  // are not in the access tables, and any frame of any page could otherwise send them.
  Builder& invoke_handler(InvokeHandler handler, std::vector<std::string> page_origins = {});
  // A type holds at most one state; a second registration of a type keeps the first.
  template <class T>
  Builder& manage(T value) {
    state_->manage<T>(std::move(value));
    return *this;
  }

  // Starts the plug-ins in order; the first one that fails makes the build fail with its error.
  // The leading plug-ins that start before the backend do so before `make_backend` runs, so that a
  // process they end (a later launch handing over) never opens the display; the others start once
  // the backend is attached. A backend that cannot be made fails the build with its error.
  Result<std::unique_ptr<App>> build(Context context, BackendFactory make_backend) &&;
  Result<std::unique_ptr<App>> build(Context context, std::unique_ptr<Backend> backend) &&;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler invoke_handler_;
  std::vector<std::string> app_command_origins_;
  std::unique_ptr<StateStore> state_;
};

class App final : private BackendHost {
 public:
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return context_; }
  const Config& config() const { return context_.config; }
  const PackageInfo& package_info() const { return context_.package_info; }

  // ---- state ----------------------------------------------------------------------------------
  template <class T>
  bool manage(T value) {
    return state_->manage<T>(std::move(value));
  }
  // A type nobody registered is fatal, with a message naming the type.
  template <class T>
  T& state() const {
    return state_->get<T>();
  }
  template <class T>
  T* try_state() const {
    return state_->try_get<T>();
  }
  // The path service (also registered as state).
  const PathResolver& path() const { return state<PathResolver>(); }

  // ---- plug-ins -------------------------------------------------------------------------------
  const Plugin* plugin(std::string_view name) const;
  // The registered plug-ins' names, in start order.
  std::vector<std::string> plugin_names() const;
  // The plug-in's scope entries from the runtime authority; null when it has none.
  const ResolvedScope* global_scope(std::string_view plugin) const;
  // The scopes of the access entries that admitted an invocation, in their order.
  std::vector<const ResolvedScope*> command_scopes(const Call& call) const;

  // ---- windows --------------------------------------------------------------------------------
  // Event-loop thread only. Labels are unique.
  Result<std::shared_ptr<WebviewWindow>> create_webview_window(const WebviewWindowOptions& options);
  std::shared_ptr<WebviewWindow> get_webview_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // The resource table of the webview with this label (made on first use). When the webview's
  // page changes, what the table held is closed and the webview gets a new one.
  std::shared_ptr<ResourceTable> resources(std::string_view webview_label);

  // ---- events ---------------------------------------------------------------------------------
  EventId listen(std::string event, EventHandler handler) {
    return events_.listen(std::move(event), std::move(handler));
  }
  void unlisten(EventId id) { events_.unlisten(id); }
  // Native listeners run on the calling thread; pages that listen get it through their channels.
  void emit(std::string_view event, const nlohmann::json& payload);
  // To the listeners `target` addresses (see EventBus::emit_to).
  void emit_to(const EventTarget& target, std::string_view event, const nlohmann::json& payload);
  EventBus& events() { return events_; }
  ChannelHub& channels() { return *channels_; }

  // ---- threads --------------------------------------------------------------------------------
  AsyncRuntime& async_runtime() { return *runtime_; }
  void spawn(std::move_only_function<void()> task) { runtime_->spawn(std::move(task)); }
  bool on_main_thread() const { return has_backend() && backend_->on_loop_thread(); }
  // False when the event loop has ended and runs nothing more, or while the backend is not made yet.
  bool run_on_main_thread(std::move_only_function<void()> work) {
    return has_backend() && backend_->post(std::move(work));
  }
  // Runs `work` on the event-loop thread and waits for its result (directly when called there).
  // Fails when the loop ends without running it.
  template <class F>
  auto run_on_main_thread_and_wait(F work) -> Result<std::invoke_result_t<F&>>;

  // ---- run and exit ---------------------------------------------------------------------------
  // Runs the event loop on the calling thread and ends the process with the loop's exit code.
  [[noreturn]] void run(RunEventHandler handler);
  // The same, returning the exit code instead of ending the process (a restart still replaces
  // the process).
  int run_return(RunEventHandler handler);
  // Asks the loop to end with `exit_code`; false when it no longer accepts requests.
  bool exit(int exit_code) { return request_exit(exit_code); }
  // Ends the loop with k_restart_exit_code and starts the program again once the exit event has
  // been handled. When the loop no longer accepts requests, restarts at once (no return).
  void request_restart();
  // Cleans up and starts the program again now; this process ends with exit code 0.
  [[noreturn]] void restart();
  // Plug-ins' and backend's clean-up; runs once, whoever asks first.
  void cleanup_before_exit();

  Backend& backend() { return *backend_; }

 private:
  friend class Builder;
  App(Context context, std::unique_ptr<StateStore> state);
  void attach_backend(std::unique_ptr<Backend> backend);
  // Any thread: whether the backend has been made and attached.
  bool has_backend() const { return backend_ready_.load(std::memory_order_acquire); }

  // BackendHost
  void loop_ready() override;
  void window_destroyed(std::string_view label) override;
  void window_event(const WindowEvent& event) override;
  void page_changed(std::string_view label) override;
  // A page's command goes through three steps: admit (which handler takes it, after the access
  // check; a refusal reads nothing), read_arguments (its body, read only now, then its turn in the
  // webview's order) and run_command (its handler, on the event-loop thread).
  void dispatch(CommandRequest request) override;
  std::vector<std::string> page_scripts() const override;
  bool bridge_admitted(std::string_view label, const Origin& origin) const override;
  void end_requested() override;

  bool request_exit(std::optional<int> exit_code);
  void deliver(const RunEvent& event);

  // What runs an admitted command once its arguments have come.
  struct Admitted {
    enum class Kind { plugin_command, app_command, channel_fetch, channel_drop, batch };
    Kind kind;
    const CommandHandler* handler = nullptr;  // plugin_command only
  };
  // An admitted command waiting for its arguments, then for its turn.
  class PendingCommand;
  // Which handler takes `invocation` (and the access entries that admitted it), or the refusal
  // the page gets. `in_batch`: one of a batch's calls, which is never a batch itself.
  Result<Admitted> admit(Invocation& invocation, bool in_batch) const;
  // Whether the application's own commands (those without "plugin:") are taken from `origin`: the
  // shell's own pages, and the remote origins the invoke handler was given.
  bool own_command_admitted(const Origin& origin) const;
  // Reads the arguments from `source` (none: an empty object) into `pending`.
  void read_arguments(std::unique_ptr<ArgumentSource> source, std::unique_ptr<PendingCommand> pending);
  void run_command(const Admitted& admitted, Invocation invocation);
  // Each call of a batch is dispatched as a command of its own, in the batch's own turn.
  void run_batch(Invocation batch);
  // A batch that names its place: dispatched once the batches numbered before it have been.
  void dispatch_in_place(CommandRequest request);
  // Answers requests that will not run (refused, or sent by a page that has gone).
  static void refuse(CommandRequest request, std::string why);

  struct WebviewEntry {
    std::shared_ptr<WebviewWindow> window;
    std::shared_ptr<ResourceTable> resources;
  };

  // Declared first: destroyed last, after everything that may hold windows of it.
  std::unique_ptr<Backend> backend_;
  std::atomic<bool> backend_ready_{false};
  Context context_;
  std::unique_ptr<StateStore> state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler invoke_handler_;
  std::vector<std::string> app_command_origins_;
  RunEventHandler run_handler_;
  EventBus events_;
  std::shared_ptr<ChannelHub> channels_;
  // Commands of each webview reach their handlers in the order they arrived.
  std::shared_ptr<CallOrder> call_order_;
  // A page's batches, sent without waiting for each other, in the order the page issued them.
  // Event-loop thread only.
  BatchOrder batch_order_;
  Result<ProcessImage> process_image_;

  mutable std::mutex webviews_mutex_;
  std::map<std::string, WebviewEntry, std::less<>> webviews_;

  std::atomic<bool> restart_requested_{false};
  std::atomic<bool> restarting_{false};
  std::atomic<bool> loop_ended_{false};
  std::atomic<bool> exit_requested_{false};
  std::once_flag cleanup_once_;

  // Declared last: destroyed first, waiting for tasks that may still use the rest.
  std::unique_ptr<AsyncRuntime> runtime_;
};

template <class F>
auto App::run_on_main_thread_and_wait(F work) -> Result<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if (backend_->on_loop_thread()) {
    if constexpr (std::is_void_v<R>) {
      work();
      return {};
    } else {
      return work();
    }
  }
  // Only the posted work holds the promise: when the loop destroys the work unrun, the promise
  // breaks and the waiting caller gets an error instead of waiting forever.
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> future = promise->get_future();
  bool posted = backend_->post([promise = std::move(promise), work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<R>) {
      work();
      promise->set_value();
    } else {
      promise->set_value(work());
    }
  });
  if (!posted) return std::unexpected(loop_ended_error());
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::future_error&) {
    return std::unexpected(loop_ended_error());
  }
}

}  // namespace shell
