#include "shell/platform/linux/gtk_backend.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <utility>

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/core/assets/content_type.h"
#include "shell/core/assets/request_path.h"
#include "shell/core/bridge/page_script.h"
#include "shell/core/bridge/transport.h"
#include "shell/core/runtime/file.h"
#include "shell/platform/linux/gtk_tray.h"
#include "shell/platform/linux/gtk_webview_window.h"

namespace shell::linux_gtk {

struct GtkBackend::StagedFile {
  std::string origin;
  Fd fd;
  std::size_t size = 0;
  gint64 staged_at = 0;  // monotonic microseconds
};

// A dialog on screen, with the callback that its closing owes the caller. The callback gets the
// dialog and its response (GTK_RESPONSE_NONE when it went without one, with its owner window).
class OpenDialog {
 public:
  using Closed = std::function<void(GtkWidget* widget, gint response)>;

  OpenDialog(GtkBackend& backend, GtkWidget* widget, Closed on_close)
      : backend_(&backend), widget_(widget), on_close_(std::move(on_close)) {
    g_signal_connect(widget_, "response", G_CALLBACK(on_response), this);
    g_signal_connect(widget_, "destroy", G_CALLBACK(on_destroy), this);
  }

  GtkWidget* widget() const { return widget_; }

  // The loop has ended: the caller gets no answer (its callback goes unrun) and the dialog goes.
  void abandon() {
    on_close_ = nullptr;
    gtk_widget_destroy(widget_);
  }

 private:
  static void on_response(GtkDialog*, gint response, gpointer data) {
    auto* self = static_cast<OpenDialog*>(data);
    self->close(response);
    gtk_widget_destroy(self->widget_);
  }

  // Destroyed without a response (its owner window went): dismissed, not accepted.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<OpenDialog*>(data);
    self->close(GTK_RESPONSE_NONE);
    self->backend_->dialog_gone(self);
  }

  void close(gint response) {
    if (!on_close_) return;
    Closed on_close = std::exchange(on_close_, nullptr);
    on_close(widget_, response);
  }

  GtkBackend* backend_;
  GtkWidget* widget_;
  Closed on_close_;
};

namespace {

// A GObject reference that may be dropped on any thread: off the loop thread the release is
// handed to the loop (where WebKit objects must be released).
struct LoopUnref {
  std::thread::id loop_thread;
  void operator()(gpointer object) const {
    if (std::this_thread::get_id() == loop_thread) {
      g_object_unref(object);
    } else {
      g_idle_add([](gpointer o) -> gboolean { g_object_unref(o); return G_SOURCE_REMOVE; }, object);
    }
  }
};
using SharedRequest = std::shared_ptr<WebKitURISchemeRequest>;

void finish_with(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body,
                 std::span<const HttpHeader> extra_headers = {}) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  for (const HttpHeader& header : extra_headers) {
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_answer(WebKitURISchemeRequest* request, BridgeAnswer answer) {
  // The engine takes the body over without a copy; it may let go of it on any thread.
  auto* owned = new Bytes(std::move(answer.body));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer data) { delete static_cast<Bytes*>(data); }, owned);
  finish_with(request, static_cast<guint>(answer.status), answer.content_type.c_str(), body, answer.headers);
  g_bytes_unref(body);
}

// Where a large answer may go beside its response: the page that asked (its webview's label and
// window when it asked) and the token its bridge named.
struct AnswerAside {
  std::optional<std::uint64_t> token;
  std::string caller;
  std::weak_ptr<GtkWebviewWindow> window;
};

}  // namespace

// What a request in flight knows of the backend that took it. The request may outlive the
// backend (a body still arriving, a worker still answering when the application ends), and then
// its answer and the rest of its body reach nothing.
struct BackendLifeline {
  std::mutex mutex;
  GtkBackend* backend = nullptr;  // under `mutex`; null once the backend is gone
  // Cancelled when the loop ends or the backend goes: the body reads in flight stop.
  GCancellable* reads = g_cancellable_new();
  std::size_t reading = 0;  // loop thread only
  std::size_t answers_aside = 0;  // loop thread only
  std::size_t bodies_aside = 0;   // loop thread only

  ~BackendLifeline() { g_object_unref(reads); }
};

namespace {

// A body is read a chunk at a time by asynchronous reads (the engine's stream does them on GIO's
// worker threads), so that the loop goes on between chunks however large the body is, and a body
// over the limit is refused once that much has come, without reading the rest.
constexpr gsize k_body_chunk = 1024 * 1024;
constexpr std::size_t k_body_read_at_once = 16 * 1024;

// Whom a body is read for: the calling webview's label and the window that had it when the read
// started, beside the backend's lifeline.
struct BodyCaller {
  std::shared_ptr<BackendLifeline> lifeline;
  std::string label;
  std::weak_ptr<GtkWebviewWindow> window;

  // Whether the body is still wanted: its read (`cancel`) goes on, the backend lives and the label
  // still names the window that asked.
  bool still_wanted(GCancellable* cancel) const {
    if (g_cancellable_is_cancelled(cancel)) return false;
    std::lock_guard lock(lifeline->mutex);
    if (!lifeline->backend) return false;
    auto still = window.lock();
    return still && lifeline->backend->window(label) == still;
  }
};

// One body being read. Its chunks arrive on the loop's thread, possibly after the backend, the
// loop or the calling page has gone; then the read ends without a word and the command never runs
// (dropping `done` answers the request, which reaches nothing).
struct BodyRead {
  BodyCaller caller;
  GCancellable* cancel = nullptr;  // the lifeline's when the read started
  SharedRequest request;           // keeps the stream's source alive
  GInputStream* stream = nullptr;
  BodyCollector body;
  BodyDone done;

  ~BodyRead() {
    --caller.lifeline->reading;
    if (stream) g_object_unref(stream);
    if (cancel) g_object_unref(cancel);
  }

  bool still_wanted() const { return caller.still_wanted(cancel); }

  void next_chunk(std::unique_ptr<BodyRead> self);
  void finish(Result<Bytes> result) {
    BodyDone finished = std::move(done);
    finished(std::move(result));
  }
};

std::string body_read_failure(const char* reason) { return std::string("failed to read the command's body: ") + reason; }

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!read->still_wanted()) {
    if (chunk) g_bytes_unref(chunk);
    if (error) g_error_free(error);
    return;
  }
  if (!chunk) {
    std::string message = body_read_failure(error->message);
    g_error_free(error);
    read->finish(fail(std::move(message)));
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    g_bytes_unref(chunk);
    read->finish(read->body.take());
    return;
  }
  auto added = read->body.add({bytes, size});
  g_bytes_unref(chunk);
  if (!added) {
    read->finish(std::unexpected(std::move(added.error())));
    return;
  }
  BodyRead* self = read.get();
  self->next_chunk(std::move(read));
}

void BodyRead::next_chunk(std::unique_ptr<BodyRead> self) {
  // The engine keeps a string or ArrayBuffer body in memory: what of it can be had without waiting
  // is taken here and now, up to a small amount, because each asynchronous read costs a trip
  // through the loop, which for a small command is most of the bridge's own work.
  if (G_IS_POLLABLE_INPUT_STREAM(stream) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))) {
    std::uint8_t buffer[k_body_read_at_once];
    while (body.size() < k_body_read_at_once) {
      GError* error = nullptr;
      gssize got = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream), buffer, sizeof buffer,
                                                           cancel, &error);
      if (got < 0) {
        const bool later = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        std::string message = later ? "" : body_read_failure(error->message);
        g_error_free(error);
        if (later) break;
        if (!still_wanted()) return;
        return finish(fail(std::move(message)));
      }
      if (got == 0) return finish(body.take());
      if (auto added = body.add({buffer, static_cast<std::size_t>(got)}); !added) {
        return finish(std::unexpected(std::move(added.error())));
      }
    }
  }
  // No more than one byte past the limit is asked for: enough to tell that the body is too long.
  const gsize wanted = body.room() < k_body_chunk ? body.room() + 1 : k_body_chunk;
  g_input_stream_read_bytes_async(stream, wanted, G_PRIORITY_DEFAULT, cancel, on_body_chunk, self.release());
}

// Whether `answer` may go beside its response, as far as the answer itself tells: a success of
// bytes or JSON text, large enough, to a page that named a token. The page's string is made from
// UTF-8 that must be valid; the response road replaces what is not.
bool may_go_aside(const AnswerAside& aside, const BridgeAnswer& answer) {
  if (!aside.token || answer.status != 200 || answer.body.size() < k_min_answer_aside) return false;
  if (answer.content_type == "application/octet-stream") return true;
  return answer.content_type == "application/json" &&
         g_utf8_validate_len(reinterpret_cast<const char*>(answer.body.data()), static_cast<gssize>(answer.body.size()),
                             nullptr);
}

// An answer on its way to the loop, with the memory file made for it off the loop when it may go
// aside (-1: none).
struct ReadyAnswer {
  BridgeAnswer answer;
  bool aside = false;
  Fd file;

  ReadyAnswer(BridgeAnswer given, bool may_go_aside, int made)
      : answer(std::move(given)), aside(may_go_aside), file(made) {}
};

// Finishes `request` with `ready`'s answer: a large one is handed to the asking page's bridge
// through the module and the response only says so; whatever the page did not take travels in the
// response. The answer goes only to the webview that sent the request, and only while it is still
// the window that had the caller's label then; the page there takes only a token it is waiting
// for, so a page that came after the one that asked takes nothing. Event-loop thread only.
void finish_or_hand_aside(GtkBackend& backend, const std::shared_ptr<BackendLifeline>& lifeline,
                          const SharedRequest& request, const AnswerAside& aside, ReadyAnswer ready) {
  std::shared_ptr<GtkWebviewWindow> window = ready.aside ? aside.window.lock() : nullptr;
  if (!window || backend.window(aside.caller) != window ||
      window->web_view() != webkit_uri_scheme_request_get_web_view(request.get())) {
    finish_answer(request.get(), std::move(ready.answer));
    return;
  }
  if (!ready.file.is_open()) {
    auto made = memory_file_of(ready.answer.body);
    if (!made) {
      finish_answer(request.get(), std::move(ready.answer));
      return;
    }
    ready.file = Fd(*made);
  }
  const bool json_text = ready.answer.content_type == "application/json";
  auto held = std::make_shared<BridgeAnswer>(std::move(ready.answer));
  auto replied = [lifeline, request, held](bool handed) {
    {
      std::lock_guard lock(lifeline->mutex);
      if (!lifeline->backend) return;
    }
    if (!handed) {
      finish_answer(request.get(), std::move(*held));
      return;
    }
    ++lifeline->answers_aside;
    GBytes* empty = g_bytes_new_static("", 0);
    finish_with(request.get(), 200, std::string(k_answer_delivered_type).c_str(), empty, held->headers);
    g_bytes_unref(empty);
  };
  if (!window->send_answer(*aside.token, json_text, ready.file.release(), std::move(replied))) {
    finish_answer(request.get(), std::move(*held));
  }
}

// The whole of a memory file a page's module sent, refused when it is longer than `limit` bytes.
// Read with read(), never mapped: the web process keeps the file, and a mapping would fault if
// it shrank the file meanwhile.
Result<Bytes> read_memory_file(int fd, std::size_t limit) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(body_read_failure(g_strerror(errno)));
  const auto size = static_cast<std::size_t>(status.st_size);
  if (size > limit) return fail(arguments_too_large(limit));
  Bytes body;
  body.reserve(size);
  advise_huge_pages(body.data(), body.capacity());
  body.resize(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, body.data() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(body_read_failure(g_strerror(errno)));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  body.resize(done);
  return body;
}

// A staged body being read on one of GIO's worker threads; `done` runs back on the loop's thread
// unless the loop, the backend or the calling window has gone meanwhile.
struct StagedRead {
  BodyCaller caller;
  std::shared_ptr<const GtkBackend::StagedFile> staged;
  std::size_t limit;
  BodyDone done;
  Result<Bytes> body = Bytes{};
};

void read_staged_body(BodyCaller caller, std::shared_ptr<const GtkBackend::StagedFile> staged, std::size_t limit,
                      BodyDone done) {
  GCancellable* cancel = caller.lifeline->reads;
  auto* read = new StagedRead{std::move(caller), std::move(staged), limit, std::move(done)};
  GTask* task = g_task_new(nullptr, cancel, [](GObject*, GAsyncResult* result, gpointer) {
    auto* read = static_cast<StagedRead*>(g_task_get_task_data(G_TASK(result)));
    BodyDone done = std::move(read->done);
    if (!read->caller.still_wanted(g_task_get_cancellable(G_TASK(result)))) return;
    done(std::move(read->body));
  }, nullptr);
  g_task_set_task_data(task, read, [](gpointer data) { delete static_cast<StagedRead*>(data); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* read = static_cast<StagedRead*>(data);
    read->body = read_memory_file(read->staged->fd.get(), read->limit);
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
}

// The folder of the module the web processes load (see web_process/): beside the program when it
// is installed, else in the build folder it was built in; none when neither has it.
std::optional<std::string> web_process_module_folder() {
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) candidates.push_back(program.parent_path() / "web-process");
#ifdef PELSOR_WEB_PROCESS_DIR
  candidates.emplace_back(PELSOR_WEB_PROCESS_DIR);
#endif
  for (const auto& folder : candidates) {
    if (std::filesystem::exists(folder / "pelsor_web_process.so", error)) return folder.string();
  }
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<GtkBackend>> GtkBackend::create(GtkBackendOptions options) {
  // Pages get the bridge only through the module, which installs it in the frames it may serve.
  auto module_folder = web_process_module_folder();
  if (!module_folder) {
    return fail("the program's web process module (web-process/pelsor_web_process.so) is missing: pages could "
                "not reach the program");
  }
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (GTK failed to initialise)");
  return std::unique_ptr<GtkBackend>(new GtkBackend(std::move(options), *module_folder));
}

GtkBackend::GtkBackend(GtkBackendOptions options, const std::string& module_folder)
    : options_(std::move(options)), loop_thread_(std::this_thread::get_id()),
      lifeline_(std::make_shared<BackendLifeline>()) {
  lifeline_->backend = this;
  // A context of its own: schemes are registered per context, and every backend registers them.
  // The engine's default folder is not the application's: the pages' storage goes where the
  // application keeps its own data, or nowhere on disk.
  WebKitWebsiteDataManager* data_manager =
      options_.website_data
          ? webkit_website_data_manager_new("base-data-directory", options_.website_data->data.c_str(),
                                            "base-cache-directory", options_.website_data->cache.c_str(), nullptr)
          : webkit_website_data_manager_new_ephemeral();
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  webkit_web_context_set_web_extensions_directory(web_context_, module_folder.c_str());
  web_process_module_ = options_.web_process_module;
  g_signal_connect(web_context_, "initialize-web-extensions", G_CALLBACK(on_initialize_web_process), this);
  g_object_unref(data_manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(k_ipc_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(k_app_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(k_app_scheme).c_str());
  webkit_web_context_register_uri_scheme(web_context_, std::string(k_ipc_scheme).c_str(), on_ipc_request, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(web_context_, std::string(k_app_scheme).c_str(), on_app_request, this,
                                         nullptr);
}

GtkBackend::~GtkBackend() {
  {
    std::lock_guard lock(lifeline_->mutex);
    lifeline_->backend = nullptr;
  }
  g_cancellable_cancel(lifeline_->reads);
  menu_changes_.reset();
  if (menu_watch_) {
    std::lock_guard lock(menu_watch_->mutex);
    menu_watch_->backend = nullptr;
  }
  for (const Popup& popup : std::exchange(popups_, {})) gtk_widget_destroy(popup.menu);
  // Work posted to a loop that never ran must not reach this object from a later loop.
  {
    std::lock_guard lock(queue_mutex_);
    accepting_ = false;
    if (drain_source_) g_source_remove(std::exchange(drain_source_, 0));
  }
  if (ready_source_) g_source_remove(std::exchange(ready_source_, 0));
  if (staged_expiry_source_) g_source_remove(std::exchange(staged_expiry_source_, 0));
  // Windows go first: their web views belong to the context.
  auto windows = std::exchange(windows_, {});
  windows.clear();
  for (OpenDialog* dialog : std::set<OpenDialog*>(dialogs_)) dialog->abandon();
  if (content_) g_object_unref(content_);
  if (web_context_) {
    g_signal_handlers_disconnect_by_data(web_context_, this);
    g_object_unref(web_context_);
  }
  if (web_process_data_) g_variant_unref(web_process_data_);
}

void GtkBackend::on_initialize_web_process(WebKitWebContext* context, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (!self->web_process_data_) {
    // What every web process's module is told: whether it offers the side roads, and the scripts it
    // runs in the frames the program admits, the bridge (with this run's mark) first.
    GVariantBuilder scripts;
    g_variant_builder_init(&scripts, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&scripts, "s", ipc_page_script().c_str());
    if (self->host_) {
      for (const std::string& script : self->host_->page_scripts()) g_variant_builder_add(&scripts, "s", script.c_str());
    }
    self->web_process_data_ =
        g_variant_ref_sink(g_variant_new("(bas)", static_cast<gboolean>(self->web_process_module_), &scripts));
  }
  webkit_web_context_set_web_extensions_initialization_user_data(context, self->web_process_data_);
}

// ---- the loop ---------------------------------------------------------------------------------

int GtkBackend::run() {
  // A loop run again reads bodies again.
  if (g_cancellable_is_cancelled(lifeline_->reads)) {
    std::lock_guard lock(lifeline_->mutex);
    g_object_unref(std::exchange(lifeline_->reads, g_cancellable_new()));
  }
  ready_source_ = g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkBackend*>(data);
        self->ready_source_ = 0;
        if (self->host_) self->host_->loop_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // Termination, interrupt and hang-up end the program the way a quit does, so that what it saves
  // on the way out (the windows' places) is saved; the loop, not the signal handler, does that.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkBackend*>(data);
          if (self->host_) self->host_->end_requested();
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  gtk_main();
  for (guint source : std::exchange(signal_sources_, {})) g_source_remove(source);
  if (ready_source_) g_source_remove(std::exchange(ready_source_, 0));
  // Commands whose bodies are still arriving could no longer be answered.
  g_cancellable_cancel(lifeline_->reads);

  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    accepting_ = false;
    dropped.swap(queue_);
    if (drain_source_) g_source_remove(std::exchange(drain_source_, 0));
  }
  dropped.clear();
  for (OpenDialog* dialog : std::set<OpenDialog*>(dialogs_)) dialog->abandon();
  return exit_code_;
}

void GtkBackend::quit(int exit_code) {
  exit_code_ = exit_code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

bool GtkBackend::post(std::move_only_function<void()> work) {
  std::lock_guard lock(queue_mutex_);
  if (!accepting_) return false;
  queue_.push_back(std::move(work));
  if (!drain_source_) drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, this, nullptr);
  return true;
}

gboolean GtkBackend::run_posted(gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  std::deque<std::move_only_function<void()>> batch;
  {
    std::lock_guard lock(self->queue_mutex_);
    self->drain_source_ = 0;
    batch.swap(self->queue_);
  }
  // Work posted by this batch runs in the next one, after events that arrived meanwhile.
  while (!batch.empty()) {
    std::move_only_function<void()> work = std::move(batch.front());
    batch.pop_front();
    work();
  }
  return G_SOURCE_REMOVE;
}

// ---- windows ----------------------------------------------------------------------------------

Result<std::shared_ptr<WebviewWindow>> GtkBackend::create_webview_window(const WebviewWindowOptions& options) {
  if (windows_.contains(options.label)) return fail("a window with label `" + options.label + "` already exists");
  // Every shell web view shares one content manager, which holds no script: the module in the web
  // process installs the bridge and the plug-ins' scripts, only in frames whose origin the program
  // admits (on_initialize_web_process, web_process/bridge_installer.cpp).
  if (!content_) content_ = webkit_user_content_manager_new();
  auto window = std::make_shared<GtkWebviewWindow>(*this, options, web_context_, content_);
  if (menu_bar_) window->show_menu_bar(menu_bar_, menu_sink_);
  windows_.emplace(options.label, window);
  if (host_) host_->window_event(WindowEvent{WindowEvent::Kind::created, options.label, window.get()});
  window->show_first();
  return std::shared_ptr<WebviewWindow>(window);
}

std::vector<LogicalRect> GtkBackend::monitor_areas() const {
  std::vector<LogicalRect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle rect{};
    gdk_monitor_get_workarea(monitor, &rect);
    areas.push_back({rect.x, rect.y, rect.width, rect.height});
  }
  return areas;
}

void GtkBackend::window_changed(const WindowEvent& event) {
  if (host_) host_->window_event(event);
}

void GtkBackend::page_changed(const std::string& label) {
  drop_staged_bodies(label);
  if (host_) host_->page_changed(label);
}

Result<GtkBackend::Staging> GtkBackend::stage_body(const std::string& label, std::uint64_t token,
                                                   std::string_view page_uri, int fd) {
  auto staged = std::make_shared<StagedFile>();
  staged->fd = Fd(fd);
  auto origin = origin_of_page(page_uri);
  if (!origin || !windows_.contains(label)) return Staging::refused;
  struct stat status {};
  if (::fstat(staged->fd.get(), &status) != 0) return Staging::refused;
  staged->size = static_cast<std::size_t>(status.st_size);
  if (staged->size > options_.max_body_bytes) return fail(arguments_too_large(options_.max_body_bytes));
  expire_staged_bodies();
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (const auto& [key, waiting] : staged_bodies_) {
    if (key.first != label) continue;
    ++count;
    bytes += waiting->size;
  }
  if (count >= k_max_staged_bodies || staged->size > options_.max_staged_bytes - std::min(bytes, options_.max_staged_bytes)) {
    return fail("too many command bodies wait for their requests (at most " + std::to_string(k_max_staged_bodies) +
                " bodies of " + std::to_string(options_.max_staged_bytes) + " bytes in all per page)");
  }
  staged->origin = std::move(*origin);
  staged->staged_at = g_get_monotonic_time();
  staged_bodies_.insert_or_assign(std::pair{label, token}, std::move(staged));
  if (!staged_expiry_source_) {
    staged_expiry_source_ = g_timeout_add_seconds(
        k_staged_body_seconds,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkBackend*>(data);
          if (self->expire_staged_bodies()) return G_SOURCE_CONTINUE;
          self->staged_expiry_source_ = 0;
          return G_SOURCE_REMOVE;
        },
        this);
  }
  return Staging::staged;
}

bool GtkBackend::expire_staged_bodies() {
  const gint64 oldest = g_get_monotonic_time() - gint64(k_staged_body_seconds) * G_USEC_PER_SEC;
  std::erase_if(staged_bodies_, [&](const auto& entry) { return entry.second->staged_at <= oldest; });
  return !staged_bodies_.empty();
}

void GtkBackend::drop_staged_bodies(const std::string& label) {
  std::erase_if(staged_bodies_, [&](const auto& entry) { return entry.first.first == label; });
}

void GtkBackend::web_process_ended(const std::string& label) { page_changed(label); }

std::shared_ptr<GtkWebviewWindow> GtkBackend::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void GtkBackend::window_gone(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Kept alive until the host has heard of it.
  std::shared_ptr<GtkWebviewWindow> gone = std::move(it->second);
  windows_.erase(it);
  window_menus_.erase(label);
  drop_staged_bodies(label);
  if (host_) host_->window_destroyed(label);
}

void GtkBackend::watch_menus() {
  if (!menu_watch_) {
    // Shown menus follow their model from the first menu on.
    menu_watch_ = std::make_shared<MenuWatch>();
    menu_watch_->backend = this;
    menu_changes_ = on_menu_change([watch = menu_watch_] {
      std::unique_lock lock(watch->mutex);
      GtkBackend* backend = watch->backend;
      if (!backend) return;
      if (backend->on_loop_thread()) {
        lock.unlock();
        backend->refresh_menus();
        return;
      }
      if (watch->posted) return;
      watch->posted = backend->post([watch] {
        std::unique_lock lock(watch->mutex);
        watch->posted = false;
        GtkBackend* backend = watch->backend;
        lock.unlock();
        if (backend) backend->refresh_menus();
      });
    });
  }
}

void GtkBackend::set_menu_bar(std::shared_ptr<const MenuBar> bar, std::function<void(const MenuEvent&)> on_event) {
  watch_menus();
  menu_bar_ = std::move(bar);
  menu_sink_ = std::make_shared<std::function<void(const MenuEvent&)>>(std::move(on_event));
  for (const auto& [label, window] : windows_) {
    if (!window_menus_.contains(label)) window->show_menu_bar(menu_bar_, menu_sink_);
  }
}

Result<void> GtkBackend::set_window_menu(std::string_view label, std::shared_ptr<const MenuBar> bar,
                                         std::function<void(const MenuEvent&)> on_event) {
  auto window = this->window(label);
  if (!window) return fail("there is no window with the label `" + std::string(label) + "`");
  watch_menus();
  if (!bar) {
    if (auto it = window_menus_.find(label); it != window_menus_.end()) window_menus_.erase(it);
    window->show_menu_bar(menu_bar_, menu_sink_);
    return {};
  }
  auto sink = std::make_shared<std::function<void(const MenuEvent&)>>(std::move(on_event));
  window_menus_.emplace(label);
  window->show_menu_bar(std::move(bar), sink);
  return {};
}

Result<void> GtkBackend::popup_menu(std::string_view label, std::shared_ptr<const MenuContainer> menu,
                                    std::optional<LogicalPosition> at,
                                    std::function<void(const MenuEvent&)> on_event) {
  auto window = this->window(label);
  if (!window || !window->gtk_window()) return fail("there is no window with the label `" + std::string(label) + "`");
  watch_menus();
  auto sink = std::make_shared<std::function<void(const MenuEvent&)>>(std::move(on_event));
  GtkWidget* widget = build_menu(*menu, nullptr, sink);
  gtk_menu_attach_to_widget(GTK_MENU(widget), GTK_WIDGET(window->gtk_window()), nullptr);
  g_signal_connect(widget, "deactivate", G_CALLBACK(on_popup_done), this);
  popups_.push_back(Popup{widget, std::move(menu), sink});
  // The position is the page's: from the web view's corner, below the window's menu bar.
  GtkWidget* toplevel = GTK_WIDGET(window->gtk_window());
  GdkWindow* area = gtk_widget_get_window(toplevel);
  int x = 0, y = 0;
  if (at && area &&
      gtk_widget_translate_coordinates(GTK_WIDGET(window->web_view()), toplevel, at->x, at->y, &x, &y)) {
    GdkRectangle rect{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(widget), area, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(widget), nullptr);
  }
  return {};
}

void GtkBackend::on_popup_done(GtkMenuShell* menu, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  // The chosen item is activated after the menu closes: the menu goes once that has run.
  self->post([self, menu] {
    auto it = std::find_if(self->popups_.begin(), self->popups_.end(),
                           [&](const Popup& popup) { return popup.menu == GTK_WIDGET(menu); });
    if (it == self->popups_.end()) return;
    self->popups_.erase(it);
    gtk_widget_destroy(GTK_WIDGET(menu));
  });
}

std::vector<GtkWidget*> GtkBackend::open_popups() const {
  std::vector<GtkWidget*> menus;
  for (const Popup& popup : popups_) menus.push_back(popup.menu);
  return menus;
}

void GtkBackend::refresh_menus() {
  for (const auto& [label, window] : windows_) window->refresh_menu_bar();
  for (const Popup& popup : popups_) sync_menu(GTK_MENU_SHELL(popup.menu), *popup.model, nullptr, popup.sink);
  for (GtkTray* tray : trays_) tray->refresh_menu();
}

Result<std::unique_ptr<PlatformTray>> GtkBackend::create_tray(const TrayOptions& options,
                                                              std::function<void(const MenuEvent&)> on_event) {
  watch_menus();
  auto sink = std::make_shared<std::function<void(const MenuEvent&)>>(std::move(on_event));
  return std::make_unique<GtkTray>(*this, options, std::move(sink));
}

Result<Bytes> GtkBackend::image_to_png(const Bytes& bytes) const { return linux_gtk::image_to_png(bytes); }

void GtkBackend::cleanup() {
  // The process is about to end. Off the loop thread (a plug-in ending the process from a worker)
  // GTK must not be touched, and the windows simply go with the process.
  if (!on_loop_thread()) return;
  auto windows = std::exchange(windows_, {});
  for (const auto& [label, window] : windows) window->close();
}

// ---- dialogs ----------------------------------------------------------------------------------

GtkWindow* GtkBackend::dialog_owner(const std::optional<std::string>& label) const {
  if (!label) return nullptr;
  auto window = this->window(*label);
  return window ? window->gtk_window() : nullptr;
}

void GtkBackend::show_message_dialog(MessageDialog dialog, DialogClosed on_close) {
  GtkWindow* owner = dialog_owner(dialog.owner);
  GtkMessageType type = GTK_MESSAGE_INFO;
  const char* icon = "dialog-information";
  switch (dialog.kind) {
    case MessageDialogKind::info: break;
    case MessageDialogKind::warning: type = GTK_MESSAGE_WARNING; icon = "dialog-warning"; break;
    case MessageDialogKind::error: type = GTK_MESSAGE_ERROR; icon = "dialog-error"; break;
  }
  // Buttons with texts of the caller's are added one by one; the platform's own words otherwise.
  const bool labelled = dialog.ok_label || dialog.cancel_label;
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  switch (dialog.buttons) {
    case MessageDialogButtons::ok: break;
    case MessageDialogButtons::ok_cancel: buttons = GTK_BUTTONS_OK_CANCEL; break;
    case MessageDialogButtons::yes_no: buttons = GTK_BUTTONS_YES_NO; break;
  }
  const auto flags = owner ? GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL) : GtkDialogFlags(0);
  GtkWidget* widget = gtk_message_dialog_new(owner, flags, type, labelled ? GTK_BUTTONS_NONE : buttons, "%s",
                                             dialog.text.c_str());
  if (labelled) {
    const bool yes_no = dialog.buttons == MessageDialogButtons::yes_no;
    if (dialog.buttons != MessageDialogButtons::ok) {
      gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label.value_or(yes_no ? "_No" : "_Cancel").c_str(),
                            yes_no ? GTK_RESPONSE_NO : GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.ok_label.value_or(yes_no ? "_Yes" : "_OK").c_str(),
                          yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  }
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.value_or("").c_str());
  // GTK 3 draws no icon for the kind unless one is set.
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  gtk_widget_show(image);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(widget), image);
  G_GNUC_END_IGNORE_DEPRECATIONS
  dialogs_.insert(new OpenDialog(*this, widget, [on_close = std::move(on_close)](GtkWidget*, gint response) {
    on_close(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  }));
  gtk_widget_show(widget);
}

namespace {

std::optional<std::vector<std::filesystem::path>> picked_files(GtkWidget* widget, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  std::vector<std::filesystem::path> picked;
  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(widget));
  for (GSList* name = names; name != nullptr; name = name->next) {
    picked.emplace_back(static_cast<const char*>(name->data));
    g_free(name->data);
  }
  g_slist_free(names);
  // Accepted with nothing that names a local file: nothing was picked.
  if (picked.empty()) return std::nullopt;
  return picked;
}

}  // namespace

void GtkBackend::show_file_dialog(FileDialog dialog, FileDialogClosed on_close) {
  GtkWindow* owner = dialog_owner(dialog.owner);
  const bool save = dialog.mode == FileDialog::Mode::save;
  const GtkFileChooserAction action = save               ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* widget = gtk_file_chooser_dialog_new(dialog.title ? dialog.title->c_str() : nullptr, owner, action,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  if (owner) {
    gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
  }
  auto* chooser = GTK_FILE_CHOOSER(widget);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, !save && dialog.multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  if (dialog.default_path) {
    std::error_code ignored;
    const auto& start = *dialog.default_path;
    if (std::filesystem::is_directory(start, ignored)) {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else if (save) {
      if (start.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, start.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, start.filename().c_str());
    } else if (std::filesystem::exists(start, ignored)) {
      gtk_file_chooser_set_filename(chooser, start.c_str());
    } else if (start.has_parent_path()) {
      gtk_file_chooser_set_current_folder(chooser, start.parent_path().c_str());
    }
  }
  for (const FileFilter& filter : dialog.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension == "*" ? "*" : ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  dialogs_.insert(new OpenDialog(*this, widget, [on_close = std::move(on_close)](GtkWidget* closed, gint response) {
    on_close(picked_files(closed, response));
  }));
  gtk_widget_show(widget);
}

void GtkBackend::dialog_gone(OpenDialog* dialog) {
  dialogs_.erase(dialog);
  delete dialog;
}

std::vector<GtkWidget*> GtkBackend::open_dialogs() const {
  std::vector<GtkWidget*> widgets;
  for (OpenDialog* dialog : dialogs_) widgets.push_back(dialog->widget());
  return widgets;
}

std::size_t GtkBackend::body_reads() const { return lifeline_->reading; }
std::size_t GtkBackend::answers_handed_aside() const { return lifeline_->answers_aside; }
std::size_t GtkBackend::bodies_taken_aside() const { return lifeline_->bodies_aside; }

// ---- the schemes ------------------------------------------------------------------------------

void GtkBackend::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkBackend*>(self)->handle_ipc_request(request);
}

void GtkBackend::handle_ipc_request(WebKitURISchemeRequest* request) {
  SharedRequest shared(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), LoopUnref{loop_thread_});
  BridgeRequest bridge;
  AnswerAside aside;
  const char* body_named = nullptr;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) bridge.method = method;
  if (const char* path = webkit_uri_scheme_request_get_path(request)) bridge.path = path;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) bridge.origin = origin;
    if (const char* type = soup_message_headers_get_content_type(headers, nullptr)) bridge.content_type = type;
    const char* mark = soup_message_headers_get_one(headers, std::string(k_bridge_mark_header).c_str());
    if (mark) bridge.mark = mark;
    if (const char* token = soup_message_headers_get_one(headers, std::string(k_answer_header).c_str())) {
      aside.token = answer_token(token);
    }
    body_named = soup_message_headers_get_one(headers, std::string(k_body_header).c_str());
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          if (g_ascii_strncasecmp(name, k_arg_header_prefix.data(), k_arg_header_prefix.size()) != 0) return;
          static_cast<BridgeRequest*>(data)->arg_headers.emplace_back(name, value);
        },
        &bridge);
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::shared_ptr<GtkWebviewWindow> caller;
  for (const auto& [label, window] : windows_) {
    if (window->web_view() != view) continue;
    bridge.caller = label;
    bridge.page_origin = window->page_origin();
    caller = window;
    aside.caller = label;
    aside.window = window;
  }
  if (caller && body_named) {
    // The body came ahead: taken now, so that nothing of it stays behind whatever the answer.
    std::shared_ptr<StagedFile> staged;
    if (auto token = answer_token(body_named)) {
      if (auto it = staged_bodies_.find(std::pair{*bridge.caller, *token}); it != staged_bodies_.end()) {
        staged = std::move(it->second);
        staged_bodies_.erase(it);
      }
    }
    bridge.content_type = "application/octet-stream";
    bridge.read_body = [lifeline = lifeline_, staged, origin = bridge.origin, label = *bridge.caller,
                        window = std::weak_ptr(caller), most = options_.max_body_bytes](std::size_t limit, BodyDone done) {
      if (!staged || !origin || staged->origin != *origin) {
        done(fail(std::string(k_body_not_from_caller)));
        return;
      }
      ++lifeline->bodies_aside;
      read_staged_body({lifeline, label, window}, staged, std::min(limit, most), std::move(done));
    };
  } else if (caller) {
    bridge.read_body = [lifeline = lifeline_, shared, label = *bridge.caller, window = std::weak_ptr(caller),
                        most = options_.max_body_bytes](std::size_t limit, BodyDone done) {
      GInputStream* stream = webkit_uri_scheme_request_get_http_body(shared.get());
      if (!stream) {
        done(Bytes{});
        return;
      }
      std::unique_ptr<BodyRead> read(new BodyRead{.caller = {lifeline, label, window},
                                                  .cancel = G_CANCELLABLE(g_object_ref(lifeline->reads)),
                                                  .request = shared,
                                                  .stream = stream,
                                                  .body = BodyCollector(std::min(limit, most)),
                                                  .done = std::move(done)});
      ++lifeline->reading;
      BodyRead* first = read.get();
      first->next_chunk(std::move(read));
    };
  }

  // Finished on the loop's thread: at once when the answer is given there, else posted to it.
  // Once the backend has gone, so has the page, and the answer is dropped.
  // An answer that may go aside gets its memory file on the answering thread, so that copying a
  // large answer holds the loop up only when the loop itself answered. It answers once, and gives
  // its hold on the request to the answer: the request is then let go on the loop's thread, not
  // (through LoopUnref) by one more trip through the loop.
  BridgeResponder respond = [lifeline = lifeline_, shared, aside = std::move(aside),
                             loop = loop_thread_](BridgeAnswer answer) mutable {
    const bool on_loop = std::this_thread::get_id() == loop;
    const bool go_aside = may_go_aside(aside, answer);
    std::optional<int> made = go_aside && !on_loop ? memory_file_of(answer.body) : std::nullopt;
    ReadyAnswer ready(std::move(answer), go_aside, made.value_or(-1));
    std::unique_lock lock(lifeline->mutex);
    GtkBackend* backend = lifeline->backend;
    if (!backend || !shared) return;
    if (on_loop) {
      lock.unlock();
      SharedRequest request = std::move(shared);
      finish_or_hand_aside(*backend, lifeline, request, aside, std::move(ready));
      return;
    }
    backend->post([backend, lifeline, request = std::move(shared), aside, ready = std::move(ready)]() mutable {
      finish_or_hand_aside(*backend, lifeline, request, aside, std::move(ready));
    });
  };
  CommandDispatch dispatch;
  if (host_) dispatch = [host = host_](CommandRequest command) { host->dispatch(std::move(command)); };
  BridgeAdmission admitted;
  if (host_) {
    admitted = [host = host_](std::string_view label, const Origin& origin) {
      return host->bridge_admitted(label, origin);
    };
  }
  serve_bridge_request(std::move(bridge), std::move(respond), dispatch, admitted);
}

void GtkBackend::on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  // The same path rules and media types as the loopback server: WebKit hands the path still
  // percent-encoded, and empty for the bare origin.
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::vector<std::uint8_t>> content;
  std::string key;
  if (self->options_.assets) {
    for (std::string& candidate : asset_key_candidates(raw_path ? raw_path : "")) {
      content = self->options_.assets->look_up(candidate);
      if (content) {
        key = std::move(candidate);
        break;
      }
    }
  }
  if (!content) {
    GBytes* body = g_bytes_new_static("Not Found", 9);
    finish_with(request, 404, "text/plain", body);
    g_bytes_unref(body);
    return;
  }
  GBytes* body = g_bytes_new(content->data(), content->size());
  finish_with(request, 200, std::string(content_type_for(key)).c_str(), body);
  g_bytes_unref(body);
}

}  // namespace shell::linux_gtk
