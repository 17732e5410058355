/*
 * Parses an absolute URL with libcurl's URL API into its parts, lower-casing hosts of web schemes
 * and keeping libcurl's normalised text.
 */
#include "shell/core/base/url.h"

#include <cctype>

#include "shell/core/base/ascii.h"
#include "shell/core/base/curl_handles.h"

namespace shell {

namespace {

bool is_special_scheme(std::string_view scheme) {
  for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (scheme == s) return true;
  }
  return false;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  CurlUrl u(curl_url());
  std::string input(text);
  // Refused before the call, because c_str would cut the text at the NUL and libcurl would parse
  // only the part before it.
  if (input.find('\0') != std::string::npos) return fail("invalid URL: embedded NUL character");
  // CURLU_NON_SUPPORT_SCHEME lets schemes that libcurl itself cannot fetch parse as well.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(std::string("invalid URL: ") + curl_url_strerror(rc));

  Url url;
  url.scheme = curl_url_part(u.get(), CURLUPART_SCHEME).value_or("");
  url.host = curl_url_part(u.get(), CURLUPART_HOST).value_or("");
  // Web addresses name hosts case-insensitively; hold them lower-cased, as browsers do, so that
  // hosts compare byte for byte.
  if (is_special_scheme(url.scheme)) {
    url.host = ascii_lower(url.host);
    // The lower-cased host is written back, so the normalised text read at the end carries it too.
    curl_url_set(u.get(), CURLUPART_HOST, url.host.c_str(), 0);
  }
  if (auto port = curl_url_part(u.get(), CURLUPART_PORT)) {
    // libcurl gives the port as decimal text; it is stored only when the URL names one.
    url.port = static_cast<std::uint16_t>(std::stoul(*port));
  }
  url.path = curl_url_part(u.get(), CURLUPART_PATH).value_or("/");
  url.query = curl_url_part(u.get(), CURLUPART_QUERY);
  url.fragment = curl_url_part(u.get(), CURLUPART_FRAGMENT);
  // Read last, after the host change, and falls back to the input as given when libcurl gives no
  // text.
  url.text = curl_url_part(u.get(), CURLUPART_URL).value_or(input);
  return url;
}

}  // namespace shell
