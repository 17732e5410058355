/*
 * Builds the program's user agent from its version, the kernel release reported by uname, and
 * compile-time OS and architecture names.
 */
#include "src/host/user_agent.h"

#include <sys/utsname.h>

#include <charconv>
#include <cstdint>

namespace pelsor {

namespace {

constexpr std::string_view k_unknown = "Unknown";
constexpr std::string_view k_os_type = "linux";
constexpr std::string_view k_os_family = "unix";

#if defined(__x86_64__)
constexpr std::string_view k_arch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view k_arch = "aarch64";
#else
#error "unsupported processor architecture"
#endif

}  // namespace

std::optional<std::string> version_numbers(std::string_view release) {
  std::uint64_t parts[3] = {0, 0, 0};
  const char* p = release.data();
  const char* end = release.data() + release.size();
  // Reads up to three dot-separated numbers and stops at the first text that is not one, so
  // "6.1.0-18-amd64" gives 6, 1, 0 and "5.15" gives "5.15.0".
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc()) {
      // A release that does not start with digits gives no version; a later part that fails, as in
      // "6.x", just stays 0.
      if (i == 0) return std::nullopt;
      break;
    }
    p = next;
    if (p == end || *p != '.') break;
    ++p;
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::optional<std::string> os_version() {
  utsname names{};
  if (uname(&names) != 0) return std::nullopt;
  return version_numbers(names.release);
}

std::string user_agent(std::optional<std::string_view> app_version, std::optional<std::string_view> system_version) {
  std::string ua = "PelsorDesktop/";
  ua += app_version.value_or(k_unknown);
  ua += ' ';
  ua += k_os_type;
  ua += ' ';
  ua += system_version.value_or(k_unknown);
  ua += ' ';
  ua += k_os_family;
  ua += '_';
  ua += k_arch;
  return ua;
}

}  // namespace pelsor
