/*
 * Lets a benchmark drive a WebKit page from its own code by spinning the default GLib main context
 * itself. run_js starts an async JavaScript call whose callback, js_finished, fills a JsCall on
 * run_js's stack; run_js then iterates the loop until that call is marked done and parses the JSON
 * result or throws the error. wait_loaded polls the view's URI and loading flag, with a readiness
 * script run through run_js, iterating the loop between tries. register_bare_scheme installs a
 * CORS-enabled scheme whose handler finishes every request with one fixed JSON body.
 */
#include "bench/page_driver.h"

#include <stdexcept>

#include <libsoup/soup.h>

namespace pelsor::bench {

namespace {

// Shared between run_js and js_finished: exactly one of json or error is set before done becomes
// true.
struct JsCall {
  bool done = false;
  std::string json;
  std::string error;
};

// A result with no JSON form is stored as the text "null", so run_js can still parse it.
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

void on_bare_request(WebKitURISchemeRequest* request, gpointer) {
  static const char k_body[] = R"({"pong":true})";
  const char* origin = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    origin = soup_message_headers_get_one(headers, "Origin");
  }
  // The body has static storage, so the stream reads it in place with no destroy function; sizeof
  // minus one leaves out the terminating NUL.
  GInputStream* stream = g_memory_input_stream_new_from_data(k_body, sizeof k_body - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof k_body - 1);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  // The caller's Origin is echoed only when the request carried one, which lets a cross-origin
  // fetch read the answer.
  if (origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_bare_scheme(WebKitWebContext* context) {
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "bare");
  webkit_web_context_register_uri_scheme(context, "bare", on_bare_request, nullptr, nullptr);
}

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
    // The readiness script runs only once the view is on `url` and no longer loading; comparing
    // with true requires a JSON boolean result.
    if (uri && uri == url && !webkit_web_view_is_loading(view) && run_js(view, check) == true) return;
    g_main_context_iteration(nullptr, TRUE);
  }
}

}  // namespace pelsor::bench
