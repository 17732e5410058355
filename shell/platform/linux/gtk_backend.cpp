// The backend's making and ending, and its event loop. The rest of the backend lives beside this
// file by concern: gtk_backend_windows.cpp (webview windows), gtk_ipc_scheme.cpp (the command
// bridge's requests, their bodies and answers), gtk_app_scheme.cpp (the application's own pages),
// gtk_backend_menus.cpp (menu bars, context and tray menus) and gtk_dialogs.cpp (dialogs).

#include "shell/platform/linux/gtk_backend.h"

#include <csignal>
#include <filesystem>
#include <utility>

#include <glib-unix.h>

#include "shell/core/bridge/page_script.h"
#include "shell/core/bridge/transport.h"
#include "shell/platform/linux/gobject_ref.h"
#include "shell/platform/linux/gtk_dialogs.h"
#include "shell/platform/linux/gtk_ipc_scheme.h"
#include "shell/platform/linux/gtk_tray.h"
#include "shell/platform/linux/gtk_webview_window.h"

namespace shell::linux_gtk {

namespace {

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
    return fail(
        "the program's web process module (web-process/pelsor_web_process.so) is missing: pages could "
        "not reach the program");
  }
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (GTK failed to initialise)");
  return std::unique_ptr<GtkBackend>(new GtkBackend(std::move(options), *module_folder));
}

GtkBackend::GtkBackend(GtkBackendOptions options, const std::string& module_folder)
    : options_(std::move(options)),
      loop_thread_(std::this_thread::get_id()),
      lifeline_(std::make_shared<BackendLifeline>()) {
  lifeline_->backend = this;
  // A context of its own: schemes are registered per context, and every backend registers them.
  // The engine's default folder is not the application's: the pages' storage goes where the
  // application keeps its own data, or nowhere on disk.
  auto data_manager =
      adopt(options_.website_data
                ? webkit_website_data_manager_new("base-data-directory", options_.website_data->data.c_str(),
                                                  "base-cache-directory", options_.website_data->cache.c_str(), nullptr)
                : webkit_website_data_manager_new_ephemeral());
  web_context_ = adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  webkit_web_context_set_web_extensions_directory(web_context_.get(), module_folder.c_str());
  web_process_module_ = options_.web_process_module;
  g_signal_connect(web_context_.get(), "initialize-web-extensions", G_CALLBACK(on_initialize_web_process), this);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(k_ipc_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(k_app_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(k_app_scheme).c_str());
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(k_ipc_scheme).c_str(), on_ipc_request, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(k_app_scheme).c_str(), on_app_request, this,
                                         nullptr);
}

GtkBackend::~GtkBackend() {
  {
    std::lock_guard lock(lifeline_->mutex);
    lifeline_->backend = nullptr;
  }
  g_cancellable_cancel(lifeline_->reads.get());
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
  // Then what the web views shared: the scripts of their pages and the context.
  content_.reset();
  if (web_context_) g_signal_handlers_disconnect_by_data(web_context_.get(), this);
  web_context_.reset();
  web_process_data_.reset();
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
      for (const std::string& script : self->host_->page_scripts())
        g_variant_builder_add(&scripts, "s", script.c_str());
    }
    self->web_process_data_ = GVariantRef::adopt(
        g_variant_ref_sink(g_variant_new("(bas)", static_cast<gboolean>(self->web_process_module_), &scripts)));
  }
  webkit_web_context_set_web_extensions_initialization_user_data(context, self->web_process_data_.get());
}

// ---- the loop ---------------------------------------------------------------------------------

int GtkBackend::run() {
  // A loop run again reads bodies again.
  if (g_cancellable_is_cancelled(lifeline_->reads.get())) {
    std::lock_guard lock(lifeline_->mutex);
    lifeline_->reads = adopt(g_cancellable_new());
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
  g_cancellable_cancel(lifeline_->reads.get());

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

Result<Bytes> GtkBackend::image_to_png(const Bytes& bytes) const { return linux_gtk::image_to_png(bytes); }

Result<std::shared_ptr<const PlatformTrayIcon>> GtkBackend::make_tray_icon(const Bytes& png,
                                                                           const TrayIconFolder& folder) const {
  auto file = write_tray_icon_file(png, folder);
  if (!file) return std::unexpected(file.error());
  return std::shared_ptr<const PlatformTrayIcon>(std::move(*file));
}

}  // namespace shell::linux_gtk
