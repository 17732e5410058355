// Loaded by the engine into each web process: hands the bytes of a channel message to the page's
// bridge as an ArrayBuffer over the bytes the message brought, so that they reach the page without
// passing through a script text or a request's chunks. Replies to each message, so that the
// program knows it arrived (and falls back to letting the page fetch it when it did not).

#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

constexpr const char* k_message = "pelsor-channel-bytes";

// Calls window.__PELSOR_IPC__.__channel(channel, index, buffer) in the page's main frame; false
// when the page has no bridge.
bool hand_to_page(WebKitWebPage* page, guint64 channel, guint64 index, GBytes* bytes) {
  // Deprecated in this engine version without a replacement for reaching the page's own world.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (context == nullptr) return false;
  bool handed = false;
  JSCValue* ipc = jsc_context_get_value(context, "__PELSOR_IPC__");
  if (jsc_value_is_object(ipc)) {
    JSCValue* deliver = jsc_value_object_get_property(ipc, "__channel");
    if (jsc_value_is_function(deliver)) {
      gsize size = 0;
      gconstpointer data = g_bytes_get_data(bytes, &size);
      // Made by the engine and filled here: a buffer over memory of our own would need the
      // engine's caged heap switched off, which the web process forbids.
      JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
      gsize length = 0;
      void* target = jsc_value_typed_array_get_data(array, &length);
      if (size > 0 && target != nullptr && length == size) std::memcpy(target, data, size);
      JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
      g_object_unref(array);
      JSCValue* result = jsc_value_function_call(deliver, G_TYPE_DOUBLE, static_cast<double>(channel), G_TYPE_DOUBLE,
                                                 static_cast<double>(index), JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
      if (result != nullptr) g_object_unref(result);
      g_object_unref(buffer);
      handed = true;
    }
    g_object_unref(deliver);
  }
  g_object_unref(ipc);
  jsc_context_clear_exception(context);
  g_object_unref(context);
  return handed;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), k_message) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  bool handed = false;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ttay)"))) {
    guint64 channel = 0;
    guint64 index = 0;
    g_variant_get_child(parameters, 0, "t", &channel);
    g_variant_get_child(parameters, 1, "t", &index);
    GVariant* data = g_variant_get_child_value(parameters, 2);
    GBytes* bytes = g_variant_get_data_as_bytes(data);
    handed = hand_to_page(page, channel, index, bytes);
    g_bytes_unref(bytes);
    g_variant_unref(data);
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(handed ? "handed" : "no bridge", nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
