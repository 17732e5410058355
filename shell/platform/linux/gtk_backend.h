#pragma once

// The Linux platform backend: the GTK main loop on the thread that creates the backend (the
// process's first thread), webview windows on WebKitGTK, the ipc scheme of the command bridge,
// menu bars and message dialogs.

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/assets/assets.h"
#include "shell/core/ui/backend.h"
#include "shell/platform/linux/gobject_ref.h"

namespace shell::linux_gtk {

class GtkWebviewWindow;
class GtkTray;
class OpenDialog;
struct BackendLifeline;

// Where the engine keeps what sites store (local storage, IndexedDB, cookies, …) and its caches.
struct WebsiteDataFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

struct GtkBackendOptions {
  // The bundle served on pelsor://localhost/ (pages there count as the shell's own); none: the
  // scheme answers every request with 404. It must outlive the backend.
  const Assets* assets = nullptr;
  // None: what sites store lives in memory and goes with the backend, so that no folder of
  // someone else's choosing is written to.
  std::optional<WebsiteDataFolders> website_data;
  // The largest command body read; a longer one is refused (arguments_too_large).
  std::size_t max_body_bytes = PELSOR_MAX_COMMAND_BODY_BYTES;
  // The most bytes of bodies sent ahead of their requests that one webview may have waiting.
  std::size_t max_staged_bytes = std::size_t(1) << 30;
  // Off: the module the web processes load installs the bridge but offers no side roads (bytes,
  // large answers and large bodies beside their requests), and everything travels by the engine's
  // own means (for tests of that road).
  bool web_process_module = true;
};

class GtkBackend final : public Backend {
 public:
  // Opens the display; fails when there is none, or when the module for the engine's web processes
  // (web_process/, which installs the bridge in pages) is neither beside the program nor in the
  // build folder.
  static Result<std::unique_ptr<GtkBackend>> create(GtkBackendOptions options = {});
  ~GtkBackend() override;

  void attach(BackendHost& host) override { host_ = &host; }
  int run() override;
  void quit(int exit_code) override;
  bool post(std::move_only_function<void()> work) override;
  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }
  Result<std::shared_ptr<WebviewWindow>> create_webview_window(const WebviewWindowOptions& options) override;
  std::vector<LogicalRect> monitor_areas() const override;
  // In gtk_window_facts.cpp.
  std::vector<MonitorFacts> monitors() const override;
  std::optional<MonitorFacts> primary_monitor() const override;
  std::optional<PhysicalPosition> cursor_position() const override;
  void set_menu_bar(std::shared_ptr<const MenuBar> bar, std::function<void(const MenuEvent&)> on_event) override;
  Result<void> set_window_menu(std::string_view label, std::shared_ptr<const MenuBar> bar,
                               std::function<void(const MenuEvent&)> on_event) override;
  Result<void> popup_menu(std::string_view label, std::shared_ptr<const MenuContainer> menu,
                          std::optional<LogicalPosition> at, std::function<void(const MenuEvent&)> on_event) override;
  Result<std::unique_ptr<PlatformTray>> create_tray(const TrayOptions& options,
                                                    std::function<void(const MenuEvent&)> on_event) override;
  Result<Bytes> image_to_png(const Bytes& bytes) const override;
  // Writes a PNG file, which the tray host reads.
  Result<std::shared_ptr<const PlatformTrayIcon>> make_tray_icon(const Bytes& png,
                                                                 const TrayIconFolder& folder) const override;
  void show_message_dialog(MessageDialog dialog, DialogClosed on_close) override;
  void show_file_dialog(FileDialog dialog, FileDialogClosed on_close) override;
  void cleanup() override;

  // ---- for the platform code and its tests ----
  WebKitWebContext* web_context() const { return web_context_.get(); }
  std::shared_ptr<GtkWebviewWindow> window(std::string_view label) const;
  // The context menus open right now, oldest first.
  std::vector<GtkWidget*> open_popups() const;
  // The message and file dialogs open right now, oldest first.
  std::vector<GtkWidget*> open_dialogs() const;
  // The command bodies being read right now.
  std::size_t body_reads() const;
  // Whether the module in the engine's web processes offers its side roads (it takes channel bytes).
  bool has_web_process_module() const { return web_process_module_; }
  // Keeps the body in the memory file `fd` (taken) that the module in the web process of the
  // webview `label` sent ahead of the request naming `token`, from the page at `page_uri`. The
  // request takes it; it goes unread with the page or the window, or once it has waited
  // k_staged_body_seconds. Refused (the body then travels in its request) when the page has no
  // origin that a request could name; an error (which fails the command) when the webview already
  // holds k_max_staged_bodies bodies or the bytes would pass max_staged_bytes, or the body alone
  // is longer than max_body_bytes.
  enum class Staging { staged, refused };
  Result<Staging> stage_body(const std::string& label, std::uint64_t token, std::string_view page_uri, int fd);
  static constexpr std::size_t k_max_staged_bodies = 64;
  static constexpr int k_staged_body_seconds = 30;
  // A body sent ahead of its request: the origin of the page that sent it, and its memory file.
  // Defined with the backend's code, which keeps the file layer's names out of this header.
  struct StagedFile;
  // The bodies sent ahead that no request has taken yet.
  std::size_t staged_bodies() const { return staged_bodies_.size(); }
  // How many answers a page took beside their responses, and how many bodies a command read that
  // had come ahead of their requests, since the backend was made.
  std::size_t answers_handed_aside() const;
  std::size_t bodies_taken_aside() const;

 private:
  GtkBackend(GtkBackendOptions options, const std::string& module_folder);

  static gboolean run_posted(gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_app_request(WebKitURISchemeRequest* request, gpointer self);
  // A web process is about to start: its module is told what to install in the pages it admits.
  static void on_initialize_web_process(WebKitWebContext* context, gpointer self);
  void handle_ipc_request(WebKitURISchemeRequest* request);
  void window_gone(const std::string& label);
  void window_changed(const WindowEvent& event);
  void page_changed(const std::string& label);
  void drop_staged_bodies(const std::string& label);
  // Drops the bodies that waited too long for their requests; true while some still wait.
  bool expire_staged_bodies();
  // The engine's web process of the webview `label` ended: what its page held goes.
  void web_process_ended(const std::string& label);

  void dialog_gone(OpenDialog* dialog);
  // The window `label` names, when it is open.
  GtkWindow* dialog_owner(const std::optional<std::string>& label) const;
  void watch_menus();
  // Every menu shown follows its model as it is now.
  void refresh_menus();
  static void on_popup_done(GtkMenuShell* menu, gpointer self);

  GtkBackendOptions options_;
  BackendHost* host_ = nullptr;
  std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<StagedFile>> staged_bodies_;
  guint staged_expiry_source_ = 0;

  bool web_process_module_ = false;
  std::thread::id loop_thread_;
  GObjectRef<WebKitWebContext> web_context_;
  GObjectRef<WebKitUserContentManager> content_;  // shared by every shell webview
  GVariantRef web_process_data_;                  // made for the first web process

  std::mutex queue_mutex_;
  std::deque<std::move_only_function<void()>> queue_;
  bool accepting_ = true;
  guint drain_source_ = 0;
  guint ready_source_ = 0;
  // The termination signals' sources while the loop runs.
  std::vector<guint> signal_sources_;

  int exit_code_ = 0;

  std::map<std::string, std::shared_ptr<GtkWebviewWindow>, std::less<>> windows_;
  std::shared_ptr<const MenuBar> menu_bar_;
  std::shared_ptr<std::function<void(const MenuEvent&)>> menu_sink_;
  // The windows that show a menu bar of their own (the window keeps the bar and its sink).
  std::set<std::string, std::less<>> window_menus_;
  struct Popup {
    GtkWidget* menu;
    std::shared_ptr<const MenuContainer> model;
    std::shared_ptr<std::function<void(const MenuEvent&)>> sink;
  };
  std::vector<Popup> popups_;
  // Model changes made on other threads reach the loop through this, which outlives no backend.
  struct MenuWatch {
    std::mutex mutex;
    GtkBackend* backend = nullptr;
    bool posted = false;
  };
  std::shared_ptr<MenuWatch> menu_watch_;
  MenuChangeSubscription menu_changes_;
  std::set<OpenDialog*> dialogs_;
  std::set<GtkTray*> trays_;
  // Shared with the ipc requests in flight, which may outlive the backend.
  std::shared_ptr<BackendLifeline> lifeline_;

  friend class GtkWebviewWindow;
  friend class GtkTray;
  friend class OpenDialog;
};

}  // namespace shell::linux_gtk
