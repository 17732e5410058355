#include "shell/plugins/updater/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "shell/core/base/ascii.h"
#include "shell/core/base/curl_handles.h"
#include "shell/plugins/updater/tls_roots.h"

namespace shell::updater {

namespace {

constexpr long k_max_redirects = 10;

// RFC 9110 token characters: what a header name may consist of.
bool is_token(std::string_view name) {
  constexpr std::string_view k_specials = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::ranges::all_of(name, [&](unsigned char c) {
    return std::isalnum(c) || k_specials.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// A value with a line break would let the caller write further headers or a second request.
bool is_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void initialise_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The proxy text as a URL ("host:port" means an HTTP proxy), or the reason it is none.
Result<std::string> proxy_url(const std::string& text) {
  CurlUrl url(curl_url());
  if (!url) return fail(std::string("invalid proxy: ") + curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  std::string with_scheme = text.find("://") == std::string::npos ? "http://" + text : text;
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, with_scheme.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(std::string("invalid proxy: ") + curl_url_strerror(rc));
  const auto scheme = curl_url_part(url.get(), CURLUPART_SCHEME);
  const auto whole = curl_url_part(url.get(), CURLUPART_URL);
  if (!scheme || !whole) return fail(std::string("invalid proxy: ") + curl_url_strerror(CURLUE_MALFORMED_INPUT));
  for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
    if (*scheme == known) return *whole;
  }
  return fail("invalid proxy: Unsupported proxy scheme for \"" + text + "\"");
}

// libcurl reads the proxy environment itself but, for "http" addresses, only the lower-case
// http_proxy (an upper-case HTTP_PROXY can be planted by a web server's request header in a CGI
// program). Outside CGI the upper-case form is honoured as the other proxy variables are.
std::optional<std::string> upper_case_http_proxy(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("HTTP://")) return std::nullopt;
  if (std::getenv("http_proxy") != nullptr || std::getenv("REQUEST_METHOD") != nullptr) return std::nullopt;
  const char* proxy = std::getenv("HTTP_PROXY");
  if (proxy == nullptr || *proxy == '\0') return std::nullopt;
  return std::string(proxy);
}

}  // namespace

Result<Headers> request_headers(const Headers& caller, std::string_view accept) {
  Headers headers;
  bool has_accept = false;
  bool has_user_agent = false;
  for (const auto& [name, value] : caller) {
    if (!is_token(name)) return fail("invalid HTTP header name `" + name + "`");
    if (!is_header_value(value)) return fail("invalid HTTP header value for `" + name + "`");
    has_accept = has_accept || shell::ascii_iequals(name, "accept");
    has_user_agent = has_user_agent || shell::ascii_iequals(name, "user-agent");
    headers.emplace_back(name, value);
  }
  if (!has_accept) headers.emplace_back("accept", std::string(accept));
  // A request may carry one user-agent only; one the caller gave stands.
  if (!has_user_agent) headers.emplace_back("user-agent", std::string(k_user_agent));
  return headers;
}

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (shell::ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

struct HttpClient::Handle {
  CurlEasy curl;
  std::optional<std::string> proxy;  // validated
  std::array<char, CURL_ERROR_SIZE> error{};

  // One transfer's progress, read by the callbacks.
  const OnHead* on_head = nullptr;
  const OnData* on_data = nullptr;
  std::optional<ResponseHead> head;
  bool stopped = false;  // the caller left the body unread
  std::exception_ptr thrown;
  std::string line;  // a header line libcurl handed over in parts

  ResponseHead collect_head() {
    ResponseHead result;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
    curl_header* previous = nullptr;
    while (curl_header* h = curl_easy_nextheader(curl.get(), CURLH_HEADER, -1, previous)) {
      result.headers.emplace_back(h->name, h->value);
      previous = h;
    }
    return result;
  }

  // The blank line that ends a response's head. Interim answers (1xx) and redirects that libcurl
  // follows are passed over: only the final response reaches the caller.
  bool end_of_head() {
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;
    curl_header* location = nullptr;
    if (status >= 300 && status < 400 &&
        curl_easy_header(curl.get(), "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
      return true;
    }
    head = collect_head();
    if (!(*on_head)(*head)) {
      stopped = true;
      return false;
    }
    return true;
  }

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self_pointer) {
    auto* self = static_cast<Handle*>(self_pointer);
    std::size_t length = size * count;
    try {
      self->line.append(data, length);
      if (!self->line.ends_with('\n')) return length;
      bool blank = self->line == "\r\n" || self->line == "\n";
      self->line.clear();
      // Trailers of a chunked body may end with a blank line too; the head was handed over once.
      if (blank && !self->head && !self->end_of_head()) return 0;
    } catch (...) {
      self->thrown = std::current_exception();
      return 0;
    }
    return length;
  }

  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self_pointer) {
    auto* self = static_cast<Handle*>(self_pointer);
    std::size_t length = size * count;
    if (self->stopped || !self->head) return 0;
    try {
      (*self->on_data)(std::span(reinterpret_cast<const std::uint8_t*>(data), length));
    } catch (...) {
      self->thrown = std::current_exception();
      return 0;
    }
    return length;
  }
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::build(const RequestSettings& settings) {
  initialise_curl();
  auto handle = std::make_unique<Handle>();
  if (settings.proxy) {
    auto proxy = proxy_url(*settings.proxy);
    if (!proxy) return std::unexpected(proxy.error());
    handle->proxy = std::move(*proxy);
  }
  handle->curl.reset(curl_easy_init());
  if (!handle->curl) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* curl = handle->curl.get();

  // The program's own roots, and no other: neither a CA file nor a CA folder of the system.
  std::string_view roots = builtin_tls_roots();
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &blob);
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO_BLOB, &blob);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, k_max_redirects);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // libcurl reads 0 as "no limit"; a limit of nothing (or less) is one that has passed already.
  if (settings.timeout)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(settings.timeout->count(), 1)));
  if (handle->proxy) {
    set(CURLOPT_PROXY, handle->proxy->c_str());
    // A proxy given for the request serves every address: the NO_PROXY variable does not apply.
    set(CURLOPT_NOPROXY, "");
  }
  set(CURLOPT_ERRORBUFFER, handle->error.data());
  set(CURLOPT_HEADERFUNCTION, &Handle::header_callback);
  set(CURLOPT_HEADERDATA, handle.get());
  set(CURLOPT_WRITEFUNCTION, &Handle::write_callback);
  set(CURLOPT_WRITEDATA, handle.get());
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  return HttpClient(std::move(handle));
}

std::expected<ResponseHead, HttpError> HttpClient::get(const std::string& url, const Headers& headers,
                                                       const OnHead& on_head, const OnData& on_data) {
  Handle& h = *handle_;
  CURL* curl = h.curl.get();
  CurlList list;
  for (const auto& [name, value] : headers) {
    // "name;" is libcurl's spelling of a header with an empty value ("name:" would remove it).
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return std::unexpected(HttpError{curl_easy_strerror(CURLE_OUT_OF_MEMORY)});
    // The list goes on as `grown`, its head: the holder lets go of the old head and takes that.
    (void)list.release();
    list.reset(grown);
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  std::optional<std::string> environment_proxy;
  if (!h.proxy) {
    environment_proxy = upper_case_http_proxy(url);
    curl_easy_setopt(curl, CURLOPT_PROXY, environment_proxy ? environment_proxy->c_str() : nullptr);
  }

  h.on_head = &on_head;
  h.on_data = &on_data;
  h.head.reset();
  h.stopped = false;
  h.thrown = nullptr;
  h.line.clear();
  h.error[0] = '\0';
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (h.thrown) std::rethrow_exception(h.thrown);

  if (rc != CURLE_OK && !(h.stopped && rc == CURLE_WRITE_ERROR)) {
    std::string message = h.error[0] != '\0' ? std::string(h.error.data()) : curl_easy_strerror(rc);
    return std::unexpected(HttpError{std::move(message), h.head.has_value()});
  }
  if (!h.head) {
    // libcurl finished without handing over a final head (a redirect it was told not to follow
    // cannot happen here); what it got last is the answer.
    h.head = h.collect_head();
    on_head(*h.head);
  }
  return *h.head;
}

std::optional<std::string_view> reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

}  // namespace shell::updater
