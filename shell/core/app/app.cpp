#include "shell/core/app/app.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "shell/core/access/access.h"
#include "shell/core/app/app_menu.h"
#include "shell/core/base/fatal.h"
#include "shell/core/bridge/transport.h"

namespace shell {

namespace {

// How long the way out waits for background tasks in flight.
constexpr std::chrono::milliseconds k_exit_patience{3000};

std::string not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string not_allowed_from_origin(std::string_view command) {
  return "Command " + std::string(command) + " not allowed from this origin";
}

std::filesystem::path executable_dir(const Result<ProcessImage>& image) {
  return image ? image->executable.parent_path() : std::filesystem::path();
}

}  // namespace

// ---- Builder ------------------------------------------------------------------------------------

Builder::Builder() : state_(std::make_unique<StateStore>()) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler, std::vector<std::string> page_origins) {
  invoke_handler_ = std::move(handler);
  app_command_origins_ = std::move(page_origins);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context context, std::unique_ptr<Backend> backend) && {
  return std::move(*this).build(
      std::move(context),
      [backend = std::move(backend)]() mutable -> Result<std::unique_ptr<Backend>> { return std::move(backend); });
}

Result<std::unique_ptr<App>> Builder::build(Context context, BackendFactory make_backend) && {
  std::unique_ptr<App> app(new App(std::move(context), std::move(state_)));
  app->setup_ = std::move(setup_);
  app->invoke_handler_ = std::move(invoke_handler_);
  app->app_command_origins_ = std::move(app_command_origins_);

  for (auto& plugin : plugins_) {
    Plugin& started = *plugin;
    if (!app->has_backend() && !started.starts_before_backend()) {
      auto backend = make_backend();
      if (!backend) return std::unexpected(backend.error());
      app->attach_backend(std::move(*backend));
    }
    // Registered before it starts, so that a plug-in that ends the process during its start has
    // its own clean-up run too.
    app->plugins_.push_back(std::move(plugin));
    const auto& entries = app->context_.config.plugins;
    auto entry = entries.find(started.name());
    const nlohmann::json* config = entry == entries.end() ? nullptr : &entry->second;
    if (auto started_ok = started.start(*app, config); !started_ok) {
      return fail("plugin " + started.name() + " failed to start: " + started_ok.error().message);
    }
  }
  if (!app->has_backend()) {
    auto backend = make_backend();
    if (!backend) return std::unexpected(backend.error());
    app->attach_backend(std::move(*backend));
  }
  return app;
}

// ---- App ----------------------------------------------------------------------------------------

App::App(Context context, std::unique_ptr<StateStore> state)
    : context_(std::move(context)),
      state_(std::move(state)),
      process_image_(current_process()),
      runtime_(std::make_unique<AsyncRuntime>()) {
  channels_ = ChannelHub::create(
      [this](std::move_only_function<void()> work) { return run_on_main_thread(std::move(work)); },
      [this](const std::string& webview, const std::string& script) {
        // A window that closed meanwhile has no page left to run it in.
        if (auto window = get_webview_window(webview)) (void)window->eval(script);
      },
      [this](const std::string& webview, std::uint64_t channel, std::uint64_t index, std::shared_ptr<const Bytes> bytes,
             std::function<void()> undelivered) {
        auto window = get_webview_window(webview);
        return window && window->send_channel_bytes(channel, index, std::move(bytes), std::move(undelivered));
      },
      [this](const std::string& webview, std::shared_ptr<const std::string> list, std::function<void()> undelivered) {
        auto window = get_webview_window(webview);
        return window && window->send_channel_list(std::move(list), std::move(undelivered));
      });
  call_order_ = CallOrder::create([this] { return on_main_thread(); });
  state_->manage<PathResolver>(
      PathResolver(context_.config.identifier, process_environment(), executable_dir(process_image_)));
}

void App::attach_backend(std::unique_ptr<Backend> backend) {
  backend_ = std::move(backend);
  backend_->attach(*this);
  backend_ready_.store(true, std::memory_order_release);
}

App::~App() {
  // Tasks may still reach the application; they finish before anything else goes.
  runtime_.reset();
}

const Plugin* App::plugin(std::string_view name) const {
  for (const auto& plugin : plugins_) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> names;
  names.reserve(plugins_.size());
  for (const auto& plugin : plugins_) names.push_back(plugin->name());
  return names;
}

const ResolvedScope* App::global_scope(std::string_view plugin) const {
  const auto& scopes = context_.runtime_authority.global_scopes;
  auto it = scopes.find(std::string(plugin));
  return it == scopes.end() ? nullptr : &it->second;
}

std::vector<const ResolvedScope*> App::command_scopes(const Call& call) const {
  std::vector<const ResolvedScope*> scopes;
  const auto& table = context_.runtime_authority.command_scopes;
  for (const ResolvedCommand* entry : call.access) {
    if (!entry->scope_id) continue;
    auto it = table.find(*entry->scope_id);
    if (it != table.end()) scopes.push_back(&it->second);
  }
  return scopes;
}

Result<std::shared_ptr<WebviewWindow>> App::create_webview_window(const WebviewWindowOptions& options) {
  {
    std::lock_guard lock(webviews_mutex_);
    auto it = webviews_.find(options.label);
    if (it != webviews_.end() && it->second.window) {
      return fail("a window with label `" + options.label + "` already exists");
    }
  }
  auto window = backend_->create_webview_window(options);
  if (!window) return window;
  std::lock_guard lock(webviews_mutex_);
  WebviewEntry& entry = webviews_[options.label];
  entry.window = *window;
  if (!entry.resources) entry.resources = std::make_shared<ResourceTable>();
  return window;
}

std::shared_ptr<WebviewWindow> App::get_webview_window(std::string_view label) const {
  std::lock_guard lock(webviews_mutex_);
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second.window;
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> labels;
  std::lock_guard lock(webviews_mutex_);
  for (const auto& [label, entry] : webviews_) {
    if (entry.window) labels.push_back(label);
  }
  return labels;
}

std::shared_ptr<ResourceTable> App::resources(std::string_view webview_label) {
  std::lock_guard lock(webviews_mutex_);
  auto it = webviews_.find(webview_label);
  if (it == webviews_.end()) it = webviews_.emplace(std::string(webview_label), WebviewEntry{}).first;
  if (!it->second.resources) it->second.resources = std::make_shared<ResourceTable>();
  return it->second.resources;
}

void App::emit(std::string_view event, const nlohmann::json& payload) { events_.emit(event, payload); }

void App::emit_to(const EventTarget& target, std::string_view event, const nlohmann::json& payload) {
  events_.emit_to(target, event, payload);
}

// ---- run and exit -------------------------------------------------------------------------------

void App::run(RunEventHandler handler) {
  int code = run_return(std::move(handler));
  std::fflush(nullptr);
  std::exit(code);
}

int App::run_return(RunEventHandler handler) {
  run_handler_ = std::move(handler);
  int code = backend_->run();
  loop_ended_ = true;
  deliver(RunEvent{RunEvent::Kind::exit, std::nullopt});
  if (restart_requested_) restart();
  cleanup_before_exit();
  return code;
}

void App::request_restart() {
  restart_requested_ = true;
  if (loop_ended_ || !request_exit(k_restart_exit_code)) restart();
}

void App::restart() {
  // A worker whose request the ending loop refused and the event-loop thread that finds the request
  // after the exit event can both get here: only one starts the program again, and the other
  // waits for it to end the process.
  if (restarting_.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  cleanup_before_exit();
  if (!process_image_) fatal("failed to restart the application: " + process_image_.error().message);
  if (auto spawned = spawn_process(*process_image_); !spawned) {
    fatal("failed to restart the application: " + spawned.error().message);
  }
  std::fflush(nullptr);
  std::exit(EXIT_SUCCESS);
}

void App::cleanup_before_exit() {
  std::call_once(cleanup_once_, [this] {
    // Work in flight (a page's write, say) gets a moment to finish before the process ends or
    // starts again; a task that does not end in that time does not keep the program.
    (void)runtime_->wait_idle(k_exit_patience);
    for (const auto& plugin : plugins_) plugin->cleanup(*this);
    if (has_backend()) backend_->cleanup();
  });
}

bool App::request_exit(std::optional<int> exit_code) {
  if (!has_backend()) return false;
  return backend_->post([this, exit_code] {
    // Only the first request ends the loop; a later one finds it ending already.
    if (exit_requested_.exchange(true)) return;
    deliver(RunEvent{RunEvent::Kind::exit_requested, exit_code});
    backend_->quit(exit_code.value_or(0));
  });
}

void App::deliver(const RunEvent& event) {
  for (const auto& plugin : plugins_) plugin->on_run_event(*this, event);
  if (run_handler_) run_handler_(*this, event);
}

// ---- BackendHost --------------------------------------------------------------------------------

void App::loop_ready() {
  if (setup_) {
    SetupHook hook = std::move(setup_);
    setup_ = nullptr;
    if (auto done = hook(*this); !done) fatal("Failed to setup app: " + done.error().message);
  }
  deliver(RunEvent{RunEvent::Kind::ready, std::nullopt});
}

void App::window_destroyed(std::string_view label) {
  for (CommandRequest& left : batch_order_.forget(label)) refuse(std::move(left), std::string(k_page_gone));
  bool last = false;
  bool was_window = false;
  {
    std::lock_guard lock(webviews_mutex_);
    auto it = webviews_.find(label);
    if (it == webviews_.end()) return;
    was_window = it->second.window != nullptr;
    webviews_.erase(it);
    channels_->page_changed(label);
    events_.forget_page(label);
    if (was_window) {
      last = true;
      for (const auto& [other, entry] : webviews_) {
        if (entry.window) last = false;
      }
    }
  }
  if (was_window) {
    forget_window_menu(*this, label);
    window_event(WindowEvent{WindowEvent::Kind::destroyed, std::string(label), nullptr});
  }
  if (last) request_exit(std::nullopt);
}

void App::end_requested() { request_exit(0); }

void App::page_changed(std::string_view label) {
  for (CommandRequest& left : batch_order_.forget(label)) refuse(std::move(left), std::string(k_page_gone));
  channels_->page_changed(label);
  events_.forget_page(label);
  // What the old page held (open files, watchers, tray icons, …) goes with it: the webview gets an
  // empty table, so the new page cannot reach the old page's resources. A command of the old page
  // still at work keeps the old table, and what it adds there goes when that command ends.
  std::shared_ptr<ResourceTable> old;
  {
    std::lock_guard lock(webviews_mutex_);
    auto it = webviews_.find(label);
    if (it != webviews_.end() && it->second.resources) {
      old = std::exchange(it->second.resources, std::make_shared<ResourceTable>());
    }
  }
  if (old) old->clear();
}

void App::window_event(const WindowEvent& event) {
  for (const auto& plugin : plugins_) plugin->on_window_event(*this, event);
}

// ---- a page's command --------------------------------------------------------------------------

class App::PendingCommand final : public ArgumentsReceiver {
 public:
  PendingCommand(App& app, Invocation invocation, Admitted admitted, std::optional<CallOrder::Turn> turn)
      : app_(&app), invocation_(std::move(invocation)), admitted_(admitted), turn_(std::move(turn)) {}

  // The command runs in its webview's order: once every command that arrived before it has run,
  // been refused or given up. Arguments that could not be had answer it, in that order too.
  void arguments_read(Result<Payload> arguments) override {
    auto due = [app = app_, invocation = std::move(invocation_), admitted = admitted_,
                arguments = std::move(arguments)]() mutable {
      if (!arguments) return (void)invocation.reply.reject(arguments.error().message);
      invocation.payload = std::move(*arguments);
      app->run_command(admitted, std::move(invocation));
    };
    // A batch's call has no place of its own: it runs in the batch's turn.
    if (!turn_) return due();
    std::move(*turn_).when_due(std::move(due));
  }

  // Handlers are called on the event-loop thread, also for arguments parsed on a worker. When the
  // loop has ended the command goes unrun.
  void parse_off_loop(std::move_only_function<Result<Payload>()> parse) override {
    App* app = app_;
    auto waiting = std::make_unique<PendingCommand>(std::move(*this));
    app->spawn([app, parse = std::move(parse), waiting = std::move(waiting)]() mutable {
      app->run_on_main_thread([waiting = std::move(waiting), arguments = parse()]() mutable {
        waiting->arguments_read(std::move(arguments));
      });
    });
  }

 private:
  App* app_;
  Invocation invocation_;
  Admitted admitted_;
  std::optional<CallOrder::Turn> turn_;
};

void App::dispatch(CommandRequest request) {
  if (request.batch_place) return dispatch_in_place(std::move(request));
  // Every command takes its place in its webview's order as it arrives; a batch's calls run in the
  // batch's own turn, one after the other, and answer on the page's answer channel.
  std::optional<CallOrder::Turn> turn;
  if (!request.in_batch) turn = call_order_->take_turn(request.webview_label);
  // The bridge keeps its own end of the reply to answer commands that nobody takes.
  Reply reply(std::move(request.answers));
  if (request.refusal) return (void)reply.reject(std::move(*request.refusal));
  Invocation invocation;
  invocation.command = std::move(request.command);
  invocation.window_label = std::move(request.window_label);
  invocation.webview_label = std::move(request.webview_label);
  invocation.origin = std::move(request.origin);
  invocation.payload = nlohmann::json::object();
  invocation.headers = std::move(request.headers);
  invocation.channels = channels_;
  invocation.reply = reply;
  invocation.app = this;
  invocation.resources = resources(invocation.webview_label);
  // A refused command is answered now; its arguments are never read.
  auto admitted = admit(invocation, request.in_batch);
  if (!admitted) return (void)reply.reject(std::move(admitted.error().message));
  read_arguments(std::move(request.arguments),
                 std::make_unique<PendingCommand>(*this, std::move(invocation), *admitted, std::move(turn)));
}

void App::dispatch_in_place(CommandRequest request) {
  const CommandRequest::BatchPlace place = *request.batch_place;
  request.batch_place.reset();
  const std::string label = request.webview_label;
  auto arrival = batch_order_.arrive(label, place, std::move(request));
  for (auto& [refused, why] : arrival.refused) refuse(std::move(refused), std::move(why));
  // Each takes its turn in the webview's order now, right after the one before it.
  for (CommandRequest& due : arrival.due) dispatch(std::move(due));
}

void App::refuse(CommandRequest request, std::string why) { Reply(std::move(request.answers)).reject(std::move(why)); }

bool App::own_command_admitted(const Origin& origin) const {
  if (origin.kind == Origin::Kind::local) return true;
  for (const auto& own : app_command_origins_) {
    if (origin.url == own) return true;
  }
  return false;
}

Result<App::Admitted> App::admit(Invocation& invocation, bool in_batch) const {
  using Kind = Admitted::Kind;
  // The bridge's own channel commands hand a page only what was sent to its own channels.
  if (invocation.command == k_channel_fetch_command) return Admitted{.kind = Kind::channel_fetch};
  if (invocation.command == k_channel_drop_command) return Admitted{.kind = Kind::channel_drop};

  const RuntimeAuthority& authority = context_.runtime_authority;
  // A batch of calls, from a page the access tables admit: each call is then admitted and run as a
  // command of its own, in the batch's order.
  if (invocation.command == k_batch_command && !in_batch) {
    if (!bridge_admitted(invocation.webview_label, invocation.origin)) {
      return fail(std::string(k_batch_not_allowed));
    }
    return Admitted{.kind = Kind::batch};
  }

  // Refused commands do no work at all, not even finding out whether anyone takes them.
  const auto target = split_plugin_command(invocation.command);
  if (!target && !own_command_admitted(invocation.origin)) return fail(not_allowed_from_origin(invocation.command));
  if (needs_access_check(authority, invocation.command)) {
    auto access = check_access(authority, invocation.command, invocation.window_label, invocation.webview_label,
                               invocation.origin);
    if (!access) return std::unexpected(std::move(access.error()));
    invocation.access = std::move(*access);
  }

  if (target) {
    const Plugin* owner = plugin(target->plugin);
    const CommandHandler* handler = owner ? owner->find_command(target->command) : nullptr;
    if (!handler) return fail(not_found(invocation.command));
    return Admitted{.kind = Kind::plugin_command, .handler = handler};
  }
  if (!invoke_handler_) return fail(not_found(invocation.command));
  return Admitted{.kind = Kind::app_command};
}

void App::read_arguments(std::unique_ptr<ArgumentSource> source, std::unique_ptr<PendingCommand> pending) {
  if (!source) return pending->arguments_read(Payload(nlohmann::json::object()));
  source->read(std::move(pending));
}

void App::run_command(const Admitted& admitted, Invocation invocation) {
  switch (admitted.kind) {
    case Admitted::Kind::channel_fetch: return channels_->fetch(std::move(invocation));
    case Admitted::Kind::channel_drop: return channels_->drop(std::move(invocation));
    case Admitted::Kind::batch: return run_batch(std::move(invocation));
    case Admitted::Kind::plugin_command: return (*admitted.handler)(std::move(invocation));
    case Admitted::Kind::app_command: {
      // The application's handler tells whether it takes the name at all.
      Reply reply = invocation.reply;
      std::string command = invocation.command;
      if (!invoke_handler_(std::move(invocation))) reply.reject(not_found(command));
      return;
    }
  }
}

void App::run_batch(Invocation batch) {
  auto* json = std::get_if<nlohmann::json>(&batch.payload);
  auto calls = json ? parse_batch(std::move(*json)) : fail("invalid batch of commands");
  if (!calls) return (void)batch.reply.reject(calls.error().message);
  // The batch is taken: its answer goes before its calls run, so that the page prepares its next
  // request meanwhile. That request is served on this thread only after the calls below have
  // been dispatched, so it still runs after them.
  batch.reply.resolve(nullptr);
  const Channel answers = channels_->open(batch.webview_label, batch.origin, calls->channel);
  for (BatchCall& call : calls->calls) {
    auto answer = channel_answer_sink(answers, call.id);
    dispatch(batch_request(std::move(call), std::move(answer), batch.webview_label, batch.origin));
  }
}

bool App::bridge_admitted(std::string_view label, const Origin& origin) const {
  return own_command_admitted(origin) || origin_admitted(context_.runtime_authority, label, label, origin);
}

std::vector<std::string> App::page_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& plugin : plugins_) {
    for (const auto& script : plugin->page_scripts()) scripts.push_back(script);
  }
  return scripts;
}

}  // namespace shell
