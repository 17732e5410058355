/*
 * Reads and writes the remembered port as decimal text with a trailing newline, in one file.
 */
#include "src/host/port_memory.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "shell/core/runtime/file.h"

namespace pelsor {

std::optional<std::uint16_t> remembered_port(const std::filesystem::path& folder) {
  auto text = shell::read_file(folder / k_port_file);
  if (!text) return std::nullopt;
  std::string& digits = *text;
  // Only one trailing newline is dropped, matching what remember_port writes; "8080\r\n" keeps its
  // "\r", so the whole-text check below fails.
  if (digits.ends_with('\n')) digits.pop_back();
  std::uint16_t port = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, port);
  // from_chars reports values above 65535 as out of range, and 0 is refused too, so "0\n" and
  // "70000" both give none.
  if (error != std::errc() || stop != end || port == 0) return std::nullopt;
  return port;
}

void remember_port(const std::filesystem::path& folder, std::uint16_t port) {
  const auto path = folder / k_port_file;
  if (auto written = shell::replace_file(path, std::to_string(port) + "\n"); !written) {
    std::fprintf(stderr,
                 "warning: cannot keep the loopback port in \"%s\": %s; the next start may not find what the "
                 "page stored\n",
                 path.c_str(), written.error().message.c_str());
  }
}

}  // namespace pelsor
