#pragma once

// A GTK window holding the application's menu bar (when one is set) above one WebKit web view.

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/backend.h"

namespace shell::linux_gtk {

class GtkBackend;

using MenuSink = std::shared_ptr<std::function<void(const MenuEvent&)>>;

class GtkWebviewWindow final : public WebviewWindow {
 public:
  // Builds and shows the window and starts loading the options' address.
  GtkWebviewWindow(GtkBackend& backend, const WebviewWindowOptions& options, WebKitWebContext* context,
                   WebKitUserContentManager* content);
  ~GtkWebviewWindow() override;

  const std::string& label() const override { return label_; }
  Result<void> set_focus() override;
  Result<void> reload() override;
  Result<void> eval(std::string_view script) override;
  void open_devtools() override;
  void close_devtools() override;
  bool is_devtools_open() const override;

  // Null once the window has been destroyed.
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* web_view() const { return view_; }
  GtkWidget* menu_bar_widget() const { return menu_bar_; }

  // Replaces the window's menu bar (null bar: none).
  void show_menu_bar(const MenuBar* bar, const MenuSink& sink);
  // Closes the window as the user would, without asking the page.
  void close();

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  Result<void> alive() const;

  GtkBackend* backend_;
  std::string label_;
  NewWindowHandler on_new_window_;
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace shell::linux_gtk
