/*
 * Maps file names to media types and reads Accept-Encoding headers for Brotli. content_type_for
 * takes the last path segment, lower-cases its extension and binary-searches a fixed sorted table.
 * accepts_brotli splits the header at commas and lets the first "br" entry decide, using
 * weight_is_zero to read its "q=" parameter.
 */
#include "shell/core/assets/content_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "shell/core/base/ascii.h"

namespace shell {

namespace {

// Must stay sorted by extension, because content_type_for finds entries with lower_bound; an entry
// out of order would break the build at the static_assert below.
constexpr std::array<std::pair<std::string_view, std::string_view>, 40> k_types{{
    {"aac", "audio/aac"},         {"avif", "image/avif"},
    {"bmp", "image/bmp"},         {"cjs", "text/javascript"},
    {"css", "text/css"},          {"csv", "text/csv"},
    {"cur", "image/x-icon"},      {"flac", "audio/flac"},
    {"gif", "image/gif"},         {"gz", "application/gzip"},
    {"htm", "text/html"},         {"html", "text/html"},
    {"ico", "image/x-icon"},      {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},        {"js", "text/javascript"},
    {"json", "application/json"}, {"map", "application/json"},
    {"md", "text/markdown"},      {"mem", "application/octet-stream"},
    {"mjs", "text/javascript"},   {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},         {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},         {"otf", "font/otf"},
    {"pdf", "application/pdf"},   {"png", "image/png"},
    {"svg", "image/svg+xml"},     {"ttf", "font/ttf"},
    {"txt", "text/plain"},        {"wasm", "application/wasm"},
    {"wav", "audio/wav"},         {"weba", "audio/webm"},
    {"webm", "video/webm"},       {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},       {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"xml", "application/xml"},
}};

// Checks at compile time the order that the binary search in content_type_for needs.
static_assert(std::ranges::is_sorted(k_types, {}, &std::pair<std::string_view, std::string_view>::first));

// Strips only spaces and tabs, the whitespace allowed around header list items and parameters.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The weight of an Accept-Encoding parameter list ("q=0.5"); 1 when none is given.
bool weight_is_zero(std::string_view parameters) {
  // Walks the ";"-separated parameters; the first "q=" (or "Q=") parameter found decides, and the
  // others are skipped.
  while (!parameters.empty()) {
    auto end = parameters.find(';');
    std::string_view parameter = trim(parameters.substr(0, end));
    parameters = end == std::string_view::npos ? std::string_view{} : parameters.substr(end + 1);
    if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') continue;
    std::string_view value = trim(parameter.substr(2));
    // "0", "0.", "0.0", "0.00", "0.000" are the spellings of a zero weight.
    if (value.empty() || value[0] != '0') return false;
    // Any mix of "." and "0" after the leading "0" counts as zero: "0.000" gives true, while "0.5"
    // finds "5" and gives false.
    return value.substr(1).find_first_not_of(".0") == std::string_view::npos;
  }
  return false;
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  auto slash = file_name.rfind('/');
  // Drops the directories first, so that a dot in a directory name such as "v1.2/README" is not
  // taken as an extension.
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Lower-cased so that "LOGO.PNG" finds "png"; only the text after the last dot counts, so
  // "a.tar.gz" gives "application/gzip".
  std::string extension = ascii_lower(file_name.substr(dot + 1));
  auto it = std::ranges::lower_bound(k_types, std::string_view(extension), {},
                                     &std::pair<std::string_view, std::string_view>::first);
  // A name ending in "." gives an empty extension, which lower_bound places at "aac"; the mismatch
  // falls back to the generic type.
  if (it == k_types.end() || it->first != extension) return "application/octet-stream";
  return it->second;
}

bool accepts_brotli(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    auto end = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, end);
    accept_encoding = end == std::string_view::npos ? std::string_view{} : accept_encoding.substr(end + 1);
    auto semicolon = item.find(';');
    std::string_view coding = trim(item.substr(0, semicolon));
    // Only the first "br" item counts, so "br;q=0, br" is refused.
    if (ascii_lower(coding) != "br") continue;
    // "gzip, br" and "br;q=0.5" both give true; "br;q=0" gives false.
    return semicolon == std::string_view::npos || !weight_is_zero(item.substr(semicolon + 1));
  }
  return false;
}

}  // namespace shell
