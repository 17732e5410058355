/*
 * Turns a request path into the ordered list of asset keys to try, for example "/docs/" into
 * "/docs", "/docs.html", "/docs/index.html" and "/index.html".
 */
#include "shell/core/assets/request_path.h"

#include "shell/core/base/percent.h"

namespace shell {

namespace {

constexpr std::string_view k_index_page = "index.html";

std::string rooted(std::string path) {
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return path;
}

}  // namespace

std::vector<std::string> asset_key_candidates(std::string_view request_path) {
  // Only one trailing slash goes, so "/docs/" and "/docs" give the same candidates.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode_lenient(request_path);
  if (path.empty()) path = k_index_page;
  std::string key = rooted(std::move(path));
  std::string index = rooted(std::string(k_index_page));

  std::vector<std::string> candidates;
  candidates.reserve(4);
  candidates.push_back(key + ".html");
  candidates.push_back(key + "/" + std::string(k_index_page));
  // The key goes to the front only after both suffixed forms are built from it, since moving it
  // earlier would leave them built on an emptied string.
  candidates.insert(candidates.begin(), std::move(key));
  // For "/" the key is already "/index.html", so it is not listed twice; the list then also holds
  // "/index.html.html" and "/index.html/index.html".
  if (candidates.front() != index) candidates.push_back(std::move(index));
  return candidates;
}

}  // namespace shell
