#pragma once

// The updater's HTTP client: one libcurl easy handle per request, GET over HTTP/1.1, redirects
// followed (at most ten in a row), server certificates checked against the roots built into the
// program only. Error texts are libcurl's: the detail it wrote for the failure when it wrote one,
// otherwise the general text for the failure's code.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/base/error.h"
#include "shell/plugins/updater/update_record.h"

namespace shell::updater {

// "<component>/<version>": the user-agent of every request the updater sends.
inline constexpr std::string_view k_user_agent = "pelsor-updater/1.0";

inline constexpr std::string_view k_accept_json = "application/json";
inline constexpr std::string_view k_accept_package = "application/octet-stream";

// The caller's headers in their order, then "accept" with `accept` unless the caller gave one
// (names compared without regard to case), then "user-agent" unless the caller gave one. Fails for a header name that
// is no token or a value with a line break or NUL.
Result<Headers> request_headers(const Headers& caller, std::string_view accept);

// The final response's status line and headers, before any of its body.
struct ResponseHead {
  long status = 0;
  // Header names as the server spelt them; earlier responses of a redirect chain are not here.
  Headers headers;
  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// How a request failed.
struct HttpError {
  std::string message;
  // The failure came after the final response's head had arrived: the body broke off.
  bool in_body = false;
};

class HttpClient {
 public:
  // Called once with the final response's head; answer false to leave the body unread.
  using OnHead = std::function<bool(const ResponseHead&)>;
  using OnData = std::function<void(std::span<const std::uint8_t>)>;

  // A client for one request with the settings' time-out and proxy. Fails for a proxy text that
  // names no usable proxy, or when libcurl cannot give a handle.
  static Result<HttpClient> build(const RequestSettings& settings);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends GET `url` with `headers` (exactly these, in this order) and hands the body over chunk by
  // chunk as it arrives. Answers the final head; a body left unread is no failure.
  std::expected<ResponseHead, HttpError> get(const std::string& url, const Headers& headers, const OnHead& on_head,
                                             const OnData& on_data);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The standard reason phrase of an HTTP status code, if it has one.
std::optional<std::string_view> reason_phrase(long status);

}  // namespace shell::updater
