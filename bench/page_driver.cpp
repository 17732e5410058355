#include "bench/page_driver.h"

#include <stdexcept>

namespace pelsor::bench {

namespace {

struct JsCall {
  bool done = false;
  std::string json;
  std::string error;
};

void js_finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<JsCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    char* json = jsc_value_to_json(value, 0);
    call->json = json ? json : "null";
    g_free(json);
    g_object_unref(value);
  } else {
    call->error = error ? error->message : "unknown error";
    if (error) g_error_free(error);
  }
  call->done = true;
}

}  // namespace

nlohmann::json run_js(WebKitWebView* view, const std::string& body) {
  JsCall call;
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 js_finished, &call);
  while (!call.done) g_main_context_iteration(nullptr, TRUE);
  if (!call.error.empty()) throw std::runtime_error(call.error);
  return nlohmann::json::parse(call.json);
}

void wait_loaded(WebKitWebView* view, const std::string& url, const std::string& ready) {
  const std::string check =
      "return document.readyState === 'complete' && !!window.__PELSOR_IPC__ && !!(" + ready + ");";
  for (;;) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && uri == url && !webkit_web_view_is_loading(view) && run_js(view, check) == true) return;
    g_main_context_iteration(nullptr, TRUE);
  }
}

}  // namespace pelsor::bench
