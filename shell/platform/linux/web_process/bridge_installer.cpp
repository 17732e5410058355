// Loaded by the engine into each web process: installs the command bridge, and the plug-ins'
// scripts after it, in the frames whose origin may use it, and nowhere else.
//
// Each frame's new window object is seen here before any script of its document runs. The
// program judges the frame's origin by the same rule as its access check: asked from a script
// world of the module's own, which page script cannot reach or hook, the frame sends a GET of
// the ipc scheme's admission path, and the engine names the frame's origin in it ("null" for a
// sandboxed frame or a data: document, the parent's for an about:blank or srcdoc frame). Only
// when the program admits it do the scripts run in the page's world. A frame that is not admitted
// never runs a line of them, so neither the bridge's globals nor the run's request mark is there.
//
// Initialization data from the program: (bas) — whether the side roads are on, and the scripts
// in order (the bridge first).

#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

#include "shell/platform/linux/web_process/side_roads.h"

namespace {

bool side_roads = false;
std::vector<std::string>* scripts = nullptr;  // for the life of the process
WebKitScriptWorld* judge_world = nullptr;

// Synchronous, so that the answer is there before the document's own script can run. The path and
// the answer are the transport's k_bridge_admission_path and k_bridge_admitted.
constexpr const char* k_ask_admission = R"((function () {
  try {
    const request = new XMLHttpRequest();
    request.open('GET', 'ipc://localhost/__bridge__', false);
    request.send();
    return request.status === 200 && request.responseText === 'admitted';
  } catch (error) {
    return false;
  }
})())";

bool frame_admitted(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, judge_world);
  if (context == nullptr) return false;
  JSCValue* answer = jsc_context_evaluate(context, k_ask_admission, -1);
  const bool admitted = answer != nullptr && jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
  if (answer != nullptr) g_object_unref(answer);
  jsc_context_clear_exception(context);
  g_object_unref(context);
  return admitted;
}

void run_scripts(WebKitFrame* frame, WebKitScriptWorld* world) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (context == nullptr) return;
  JSCValue* global = jsc_context_get_global_object(context);
  // The window of an about:blank frame is kept when a document of its origin follows: its bridge
  // stays, and nothing runs twice.
  const bool installed = jsc_value_object_has_property(global, "__PELSOR_IPC__");
  g_object_unref(global);
  for (std::size_t i = 0; !installed && i < scripts->size(); ++i) {
    const std::string& source = (*scripts)[i];
    JSCValue* result = jsc_context_evaluate_with_source_uri(context, source.c_str(), static_cast<gssize>(source.size()),
                                                            i == 0 ? "pelsor://bridge.js" : "pelsor://plugin.js", 1);
    if (result != nullptr) g_object_unref(result);
    // A script that throws leaves the ones after it to run, as the engine's own user scripts do.
    jsc_context_clear_exception(context);
  }
  g_object_unref(context);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (scripts->empty() || !frame_admitted(frame)) return;
  if (side_roads && webkit_frame_is_main_frame(frame)) pelsor_web_process::offer_send_body(page, frame, world);
  run_scripts(frame, world);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  pelsor_web_process::watch_page_messages(page);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  scripts = new std::vector<std::string>();
  auto* given = const_cast<GVariant*>(data);
  if (given != nullptr && g_variant_is_of_type(given, G_VARIANT_TYPE("(bas)"))) {
    gboolean roads = FALSE;
    GVariantIter* texts = nullptr;
    g_variant_get(given, "(bas)", &roads, &texts);
    side_roads = roads;
    const gchar* text = nullptr;
    while (g_variant_iter_next(texts, "&s", &text)) scripts->emplace_back(text);
    g_variant_iter_free(texts);
  }
  judge_world = webkit_script_world_new();
  if (side_roads) g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
