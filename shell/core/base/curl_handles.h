#pragma once

// libcurl's handles held by RAII, for every part of the program that uses libcurl: one deleter
// that knows how each kind is given back, and the owning pointers made with it.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace shell {

struct CurlDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(char* text) const { curl_free(text); }
};

using CurlEasy = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;
// Text that libcurl made and hands over.
using CurlText = std::unique_ptr<char, CurlDeleter>;

// One part of a parsed URL (curl_url_get with `flags`); nullopt when the URL has none or libcurl
// could not give it.
inline std::optional<std::string> curl_url_part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(url, which, &raw, flags);
  const CurlText text(raw);
  if (rc != CURLUE_OK || text == nullptr) return std::nullopt;
  return std::string(text.get());
}

}  // namespace shell
