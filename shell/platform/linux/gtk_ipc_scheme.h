#pragma once

// What the backend shares with the ipc requests it took (see gtk_ipc_scheme.cpp).

#include <cstddef>
#include <mutex>

#include <gio/gio.h>

#include "shell/platform/linux/gobject_ref.h"

namespace shell::linux_gtk {

class GtkBackend;

// What a request in flight knows of the backend that took it. The request may outlive the
// backend (a body still arriving, a worker still answering when the application ends), and then
// its answer and the rest of its body reach nothing.
struct BackendLifeline {
  std::mutex mutex;
  GtkBackend* backend = nullptr;  // under `mutex`; null once the backend is gone
  // Cancelled when the loop ends or the backend goes: the body reads in flight stop.
  GObjectRef<GCancellable> reads = adopt(g_cancellable_new());
  std::size_t reading = 0;        // loop thread only
  std::size_t answers_aside = 0;  // loop thread only
  std::size_t bodies_aside = 0;   // loop thread only
};

}  // namespace shell::linux_gtk
