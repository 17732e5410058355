#include "shell/core/assets/request_path.h"

#include <curl/curl.h>

#include <climits>
#include <memory>

namespace shell {

namespace {

constexpr std::string_view k_index_page = "index.html";

std::string percent_decode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  if (text.size() > INT_MAX) return std::string(text);
  int length = 0;
  std::unique_ptr<char, decltype(&curl_free)> decoded(
      curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length), &curl_free);
  if (!decoded) return std::string(text);
  return std::string(decoded.get(), static_cast<std::size_t>(length));
}

std::string rooted(std::string path) {
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return path;
}

}  // namespace

std::vector<std::string> asset_key_candidates(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) path = k_index_page;
  std::string key = rooted(std::move(path));
  std::string index = rooted(std::string(k_index_page));

  std::vector<std::string> candidates;
  candidates.reserve(4);
  candidates.push_back(key + ".html");
  candidates.push_back(key + "/" + std::string(k_index_page));
  candidates.insert(candidates.begin(), std::move(key));
  if (candidates.front() != index) candidates.push_back(std::move(index));
  return candidates;
}

}  // namespace shell
