#pragma once

// A GTK window holding the application's menu bar (when one is set) above one WebKit web view.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/ui/backend.h"
#include "shell/platform/linux/gobject_ref.h"
#include "shell/platform/linux/gtk_menu.h"

namespace shell::linux_gtk {

class GtkBackend;

// A memory file holding `bytes`, for the module in a web process; none when it cannot be made.
// Bytes go to the web process this way rather than inside a message: the engine copies a message's
// own contents through its channel in small pieces, several times slower than one copy into the
// file here and one out of it there.
std::optional<int> memory_file_of(const Bytes& bytes);

class GtkWebviewWindow final : public WebviewWindow {
 public:
  // Builds the window and starts loading the options' address; show_first() shows it.
  GtkWebviewWindow(GtkBackend& backend, const WebviewWindowOptions& options, WebKitWebContext* context,
                   WebKitUserContentManager* content);
  ~GtkWebviewWindow() override;

  const std::string& label() const override { return label_; }
  Result<void> set_focus() override;
  Result<void> reload() override;
  Result<void> eval(std::string_view script) override;
  bool send_channel_bytes(std::uint64_t channel, std::uint64_t index, std::shared_ptr<const Bytes> bytes,
                          std::function<void()> undelivered) override;
  bool send_channel_list(std::shared_ptr<const std::string> list, std::function<void()> undelivered) override;
  // Hands a command's answer, the first `size` bytes of the file `file` (taken; read-only, a
  // memory file or the disk's file that the answer reads), to the page's bridge under `token`
  // through the program's module in the web process (JSON text as a string the bridge parses, else
  // an ArrayBuffer); the module takes nothing from a file that ends before `size`. `replied` hears
  // on the event-loop thread whether the page took it. False, and `replied` never runs, when there
  // is no module or no web view.
  bool send_answer(std::uint64_t token, bool json_text, std::size_t size, int file,
                   std::function<void(bool handed)> replied);
  void open_devtools() override;
  void close_devtools() override;
  bool is_devtools_open() const override;
  Result<WindowGeometry> geometry() const override;
  Result<void> set_outer_position(LogicalPosition position) override;
  Result<void> set_inner_size(LogicalSize size) override;
  Result<void> set_maximized(bool maximized) override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_visible(bool visible) override;
  Result<void> set_decorated(bool decorated) override;
  Result<WindowFacts> facts() const override;
  Result<std::optional<MonitorFacts>> current_monitor() const override;

  // The origin of the document now shown (its navigation committed); none before the first or for
  // an address without a host.
  const std::optional<std::string>& page_origin() const { return page_origin_; }

  // Shows the window for the first time, unless it was asked to stay hidden before.
  void show_first();

  // Null once the window has been destroyed.
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* web_view() const { return view_; }
  GtkWidget* menu_bar_widget() const { return menu_bar_; }

  // Replaces the window's menu bar (null bar: none).
  void show_menu_bar(std::shared_ptr<const MenuBar> bar, const MenuSink& sink);
  // Brings the menu bar shown in line with its model.
  void refresh_menu_bar();
  // Closes the window as the user would, without asking the page.
  void close();

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  void report(WindowEvent::Kind kind);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  Result<void> alive() const;
  // Sends a message, with the memory file `fd` (its handle 0) when there is one, to the module in
  // the page's web process, taking `parameters` (floating or not) and the descriptor; false when
  // there is no module or no web view.
  bool send_to_page(const char* name, GVariant* parameters, std::optional<int> fd,
                    std::function<void(bool handed)> replied);
  // Height the menu bar takes above the page; 0 without one. Sizes the shell reports and takes are
  // the page's (the window's inner size), so this is added to or taken from the window's size.
  int menu_bar_height() const;
  // Keeps the page's size when the menu bar's height changes.
  void keep_page_size(int old_bar_height);

  GtkBackend* backend_;
  std::string label_;
  NewWindowHandler on_new_window_;
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  std::shared_ptr<const MenuBar> menu_model_;
  MenuSink menu_sink_;
  GObjectRef<GtkAccelGroup> accel_group_;
  WebKitWebView* view_ = nullptr;
  bool shown_ = false;
  bool stay_hidden_ = false;
  // What the last configure event reported, to tell moves from resizes.
  std::optional<LogicalPosition> last_position_;
  std::optional<LogicalSize> last_size_;
  std::optional<std::string> page_origin_;
  // When the page's web process last ended (monotonic microseconds; 0: never), and the message
  // that tells the user so, while it is shown.
  gint64 page_ended_at_ = 0;
  GtkWidget* ended_message_ = nullptr;
};

}  // namespace shell::linux_gtk
