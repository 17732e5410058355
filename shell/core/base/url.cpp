#include "shell/core/base/url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

#include "shell/core/base/ascii.h"

namespace shell {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct CurlString {
  char* p = nullptr;
  ~CurlString() { curl_free(p); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  CurlString s;
  if (curl_url_get(u, which, &s.p, 0) != CURLUE_OK || s.p == nullptr) return std::nullopt;
  return std::string(s.p);
}

bool is_special_scheme(std::string_view scheme) {
  for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (scheme == s) return true;
  }
  return false;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  std::string input(text);
  if (input.find('\0') != std::string::npos) return fail("invalid URL: embedded NUL character");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(std::string("invalid URL: ") + curl_url_strerror(rc));

  Url url;
  url.scheme = part(u.get(), CURLUPART_SCHEME).value_or("");
  url.host = part(u.get(), CURLUPART_HOST).value_or("");
  // Web addresses name hosts case-insensitively; hold them lower-cased, as browsers do, so that
  // hosts compare byte for byte.
  if (is_special_scheme(url.scheme)) {
    url.host = ascii_lower(url.host);
    curl_url_set(u.get(), CURLUPART_HOST, url.host.c_str(), 0);
  }
  if (auto port = part(u.get(), CURLUPART_PORT)) {
    url.port = static_cast<std::uint16_t>(std::stoul(*port));
  }
  url.path = part(u.get(), CURLUPART_PATH).value_or("/");
  url.query = part(u.get(), CURLUPART_QUERY);
  url.fragment = part(u.get(), CURLUPART_FRAGMENT);
  url.text = part(u.get(), CURLUPART_URL).value_or(input);
  return url;
}

}  // namespace shell
