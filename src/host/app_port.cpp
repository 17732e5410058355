/*
 * Holds the loopback port in a process-wide atomic cell that accepts one write; later reads see it
 * or nothing.
 */
#include "src/host/app_port.h"

#include <atomic>
#include <string>

namespace pelsor {

namespace {

// -1 is outside the 16-bit port range, so no port, 0 included, reads as empty.
constexpr std::int32_t k_empty = -1;
std::atomic<std::int32_t> g_port{k_empty};

}  // namespace

shell::Result<void> set_app_port(std::uint16_t port) {
  std::int32_t expected = k_empty;
  if (!g_port.compare_exchange_strong(expected, port)) {
    return shell::fail("Port already set: " + std::to_string(port));
  }
  return {};
}

std::optional<std::uint16_t> app_port() {
  std::int32_t port = g_port.load();
  if (port == k_empty) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::string loopback_origin(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

}  // namespace pelsor
