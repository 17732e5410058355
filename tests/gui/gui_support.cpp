/*
 * Helpers that drive GTK and WebKit from the test by pumping the default GLib main context.
 * pump_until is the core loop: call_js spins it until an async WebKit script call sets its answer,
 * and the page waits spin it around repeated readiness scripts, so these waits nest. press_keys,
 * screenshot and icon_distance work on what the X server shows, while shown_items, submenu_of and
 * popups read the live GTK widgets.
 */
#include "tests/gui/gui_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace shell::testing {

// `done` is checked before the deadline, so a condition already true returns true even with a zero
// timeout. An iteration that dispatched nothing sleeps 1 ms instead of spinning.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  auto until = std::chrono::steady_clock::now() + duration;
  // The extra second keeps the deadline from cutting the wait short, and the result is ignored.
  pump_until([&] { return std::chrono::steady_clock::now() >= until; }, duration + 1s);
}

namespace {

struct JsCall {
  bool done = false;
  Result<nlohmann::json> result = nlohmann::json();
};

void js_finished(GObject* source, GAsyncResult* async, gpointer data) {
  // Owns the heap shared_ptr passed as user data and deletes it on return. That reference keeps
  // the JsCall alive even after call_js has given up on a timeout.
  std::unique_ptr<std::shared_ptr<JsCall>> call(static_cast<std::shared_ptr<JsCall>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
  if (!value) {
    (*call)->result = fail(error ? error->message : "unknown error");
    if (error) g_error_free(error);
  } else {
    if (jsc_value_is_undefined(value)) {
      (*call)->result = nlohmann::json();
    } else {
      // Unparsable JSON becomes nlohmann's discarded value, since exceptions are turned off for
      // this parse.
      char* json = jsc_value_to_json(value, 0);
      (*call)->result = json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
      g_free(json);
    }
    g_object_unref(value);
  }
  (*call)->done = true;
}

}  // namespace

Result<nlohmann::json> call_js(WebKitWebView* view, const std::string& body, std::chrono::milliseconds timeout) {
  auto call = std::make_shared<JsCall>();
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 js_finished, new std::shared_ptr<JsCall>(call));
  if (!pump_until([&] { return call->done; }, timeout)) return fail("the script did not finish in time");
  return call->result;
}

void run_js(WebKitWebView* view, const std::string& body) {
  auto ran = call_js(view, body);
  // EXPECT rather than ASSERT, so a failing script is reported with its body and the test goes on.
  EXPECT_TRUE(ran) << ran.error().message << "\n  from: " << body;
}

namespace {

bool wait_until_ready(WebKitWebView* view, const std::string& url_prefix, std::chrono::milliseconds timeout,
                      const std::string& ready_script) {
  return pump_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(view);
        // The script runs only once the URI has the prefix and loading has stopped. Each try waits
        // at most 2 s before the condition is checked again.
        if (!uri || !std::string(uri).starts_with(url_prefix) || webkit_web_view_is_loading(view)) return false;
        auto ready = call_js(view, ready_script, 2s);
        // Only a JSON true counts; a failed call or any other answer keeps waiting.
        return ready && *ready == true;
      },
      timeout);
}

}  // namespace

bool wait_for_page(WebKitWebView* view, const std::string& url_prefix, std::chrono::milliseconds timeout) {
  return wait_until_ready(view, url_prefix, timeout,
                          "return document.readyState === 'complete' && !!window.__PELSOR_IPC__;");
}

bool wait_for_document(WebKitWebView* view, const std::string& url_prefix, std::chrono::milliseconds timeout) {
  return wait_until_ready(view, url_prefix, timeout, "return document.readyState === 'complete';");
}

void press_keys(GtkWidget* window, const std::string& keys) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  int x = 0, y = 0;
  // The origin is in root coordinates, and adding half the size aims at the centre: origin (100,
  // 50) with size 800×600 gives (500, 350).
  gdk_window_get_origin(gdk_window, &x, &y);
  x += gdk_window_get_width(gdk_window) / 2;
  y += gdk_window_get_height(gdk_window) / 2;
  // XTEST events reach the server in order, so the move needs no waiting for (and --sync would
  // wait long when the pointer is already there).
  std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " key " + keys;
  gint status = 0;
  // A failed spawn or a non-zero xdotool exit status throws rather than letting the test wait for
  // keys.
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) || status != 0) {
    throw std::runtime_error("xdotool failed: " + command);
  }
}

GdkPixbuf* screenshot(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  // There is no GdkWindow before the widget is realized; otherwise the result is a new pixbuf that
  // the caller unrefs.
  if (!gdk_window) return nullptr;
  return gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                    gdk_window_get_height(gdk_window));
}

double icon_distance(GdkPixbuf* shot, const char* icon_name, int size) {
  GdkPixbuf* icon =
      gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), icon_name, size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
  if (!icon) return 1e9;
  // The icon as it looks on the dialog's background (taken from the shot's corner).
  const guchar* shot_pixels = gdk_pixbuf_read_pixels(shot);
  int shot_channels = gdk_pixbuf_get_n_channels(shot);
  int shot_stride = gdk_pixbuf_get_rowstride(shot);
  // The shot's top-left pixel is packed as 0xRRGGBB. Both check colours of the composite are this
  // value, so the icon's transparent parts are flattened onto a plain background.
  guint32 background = (guint32(shot_pixels[0]) << 16) | (guint32(shot_pixels[1]) << 8) | shot_pixels[2];
  int w = gdk_pixbuf_get_width(icon), h = gdk_pixbuf_get_height(icon);
  GdkPixbuf* flat = gdk_pixbuf_composite_color_simple(icon, w, h, GDK_INTERP_NEAREST, 255, 64, background, background);
  g_object_unref(icon);
  const guchar* icon_pixels = gdk_pixbuf_read_pixels(flat);
  int icon_channels = gdk_pixbuf_get_n_channels(flat);
  int icon_stride = gdk_pixbuf_get_rowstride(flat);

  double best = 1e9;
  // A dialog's icon stands at the start of its text, on the left in a left-to-right layout.
  int max_x = std::min(gdk_pixbuf_get_width(shot) - w, 2 * w);
  int max_y = gdk_pixbuf_get_height(shot) - h;
  for (int oy = 0; oy <= max_y; ++oy) {
    for (int ox = 0; ox <= max_x; ++ox) {
      long total = 0;
      for (int y = 0; y < h; ++y) {
        const guchar* a = shot_pixels + (oy + y) * shot_stride + ox * shot_channels;
        // Strides and channel counts are read per pixbuf because the two may differ, and only the
        // first three channels are compared.
        const guchar* b = icon_pixels + y * icon_stride;
        for (int x = 0; x < w; ++x, a += shot_channels, b += icon_channels) {
          total += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
        }
      }
      // Mean absolute difference per colour channel, from 0 to 255: an offset of 10 in every
      // channel gives 10.
      best = std::min(best, double(total) / (w * h * 3));
    }
  }
  g_object_unref(flat);
  return best;
}

namespace {

gboolean same_closure(GtkAccelKey*, GClosure* closure, gpointer wanted) { return closure == wanted; }

}  // namespace

std::vector<std::string> shown_items(GtkWidget* shell) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    std::string text = gtk_label_get_text(GTK_LABEL(child));
    GList* closures = gtk_widget_list_accel_closures(item);
    // Only the item's first accelerator closure is looked at. It is appended only when marked
    // visible and held by an accelerator label.
    if (closures) {
      auto* closure = static_cast<GClosure*>(closures->data);
      GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
      GtkAccelKey* key = gtk_accel_group_find(group, same_closure, closure);
      if (key && (key->accel_flags & GTK_ACCEL_VISIBLE) && GTK_IS_ACCEL_LABEL(child)) {
        gtk_accel_label_refetch(GTK_ACCEL_LABEL(child));
        int minimum = 0, natural = 0;
        // Refetching and then requesting a width makes the label measure its accelerator, so the
        // accel width read below is computed for the current one. A width of 0 marks it "(not
        // drawn)".
        gtk_widget_get_preferred_width(child, &minimum, &natural);
        char* name = gtk_accelerator_get_label(key->accel_key, key->accel_mods);
        text += std::string("|") + name;
        g_free(name);
        if (gtk_accel_label_get_accel_width(GTK_ACCEL_LABEL(child)) == 0) text += "(not drawn)";
      }
    }
    g_list_free(closures);
    out.push_back(text);
  }
  g_list_free(children);
  return out;
}

GtkWidget* submenu_of(GtkWidget* bar, int index) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
  GtkWidget* item = GTK_WIDGET(g_list_nth_data(children, index));
  g_list_free(children);
  return gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
}

int popups(WebKitWebView* main) {
  int count = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    // Counts only visible toplevels whose direct child is a web view other than `main`, so hidden
    // windows do not count.
    if (child && WEBKIT_IS_WEB_VIEW(child) && WEBKIT_WEB_VIEW(child) != main &&
        gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      ++count;
    }
  }
  g_list_free(toplevels);
  return count;
}

}  // namespace shell::testing
