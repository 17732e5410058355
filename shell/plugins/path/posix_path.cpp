/*
 * Does POSIX path text work. Names are split on "/" and folded by folded(), then put back together
 * by joined(). normalize, join and resolve build on that pair, while dirname, basename and extname
 * read the last name once trailing separators are dropped. Only current_folder calls the system.
 */
#include "shell/plugins/path/posix_path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "shell/core/base/os_error.h"

namespace shell::path {

namespace {

// The segments of `path` with "." and empty ones dropped and ".." folded. Above the root ".." is
// dropped; in a relative path it is kept where nothing is left to go back from.
std::vector<std::string_view> folded(std::string_view path, bool absolute) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." cancels the previous name unless that name is itself a kept "..". So relative
      // "a/../../b" gives "../b", and "/../a" gives "/a".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(segment);
      }
      continue;
    }
    kept.push_back(segment);
  }
  return kept;
}

std::string joined(const std::vector<std::string_view>& segments, bool absolute) {
  // An absolute path starts with "/" even when it has no segments, so the root folds to "/".
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  return out;
}

std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The last name of `path`; empty for the root and the empty path.
std::string_view last_name(std::string_view path) {
  path = without_trailing_separators(path);
  if (path == "/") return {};
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  std::string out = joined(folded(path, absolute), absolute);
  // "a/.." folds to nothing and becomes ".".
  if (out.empty()) out = ".";
  // The trailing separator is put back: "a/./b/" gives "a/b/", and the root does not gain a second
  // one.
  if (path.ends_with('/') && out != "/") out += '/';
  return out;
}

std::string join(std::span<const std::string> parts) {
  std::string text;
  for (const auto& part : parts) {
    // Empty parts add no separator: ["a", "", "b"] gives "a/b".
    if (part.empty()) continue;
    if (!text.empty()) text += '/';
    text += part;
  }
  return normalize(text);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
  std::string text;
  bool absolute = false;
  // Parts are prepended from the end until one is absolute. ["a", "/b", "c"] stops at "/b" with
  // "/b/c/", so "a" is never read.
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    text = *it + "/" + text;
    absolute = is_absolute(*it);
  }
  if (!absolute) text = std::string(cwd) + "/" + text;
  // Folding as absolute drops the trailing "/" and any ".." that would climb above the root.
  return joined(folded(text, true), true);
}

Result<std::string> dirname(std::string_view path) {
  path = without_trailing_separators(path);
  if (path.empty() || path == "/") return fail(std::string(k_no_parent));
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The head keeps its slash before trimming, so "/a" gives "/" and "a//b" gives "a".
  std::string_view head = without_trailing_separators(path.substr(0, slash + 1));
  return std::string(head);
}

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
  std::string_view name = last_name(path);
  if (name.empty()) return fail(std::string(k_no_name));
  // A name equal to `ext`, such as ".txt" with ".txt", is kept whole.
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.remove_suffix(ext->size());
  return std::string(name);
}

Result<std::string> extname(std::string_view path) {
  std::string_view name = last_name(path);
  // In "..", the last dot sits at index 1, so it would pass the leading-dot check below and is
  // refused by name here; "a." gives "".
  if (name == "..") return fail(std::string(k_no_extension));
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fail(std::string(k_no_extension));
  return std::string(name.substr(dot + 1));
}

Result<std::string> current_folder() {
  std::vector<char> buffer(4096);
  // getcwd fails with ERANGE when the buffer is too short. The buffer starts at 4096 bytes and
  // doubles until the name fits.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return fail(os_error_text(errno));
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

}  // namespace shell::path
