#pragma once

// The backend's message and file dialogs: a dialog on screen and what its closing owes the caller.

#include <functional>

#include <gtk/gtk.h>

#include "shell/platform/linux/gtk_backend.h"

namespace shell::linux_gtk {

// A dialog on screen, with the callback that its closing owes the caller. The callback gets the
// dialog and its response (GTK_RESPONSE_NONE when it went without one, with its owner window).
class OpenDialog {
 public:
  using Closed = std::function<void(GtkWidget* widget, gint response)>;

  OpenDialog(GtkBackend& backend, GtkWidget* widget, Closed on_close);

  GtkWidget* widget() const { return widget_; }

  // The loop has ended: the caller gets no answer (its callback goes unrun) and the dialog goes.
  void abandon();

 private:
  static void on_response(GtkDialog*, gint response, gpointer data);
  // Destroyed without a response (its owner window went): dismissed, not accepted.
  static void on_destroy(GtkWidget*, gpointer data);
  void close(gint response);

  GtkBackend* backend_;
  GtkWidget* widget_;
  Closed on_close_;
};

}  // namespace shell::linux_gtk
