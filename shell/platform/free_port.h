#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace shell::platform {

// The first port the finder tries is k_first_candidate_port plus an offset below
// k_candidate_port_span.
inline constexpr std::uint16_t k_first_candidate_port = 15000;
inline constexpr std::uint32_t k_candidate_port_span = 10000;

// Draws a random offset below k_candidate_port_span.
using PortOffsetSource = std::function<std::uint32_t()>;

// A local port that, when the finder looked, was free for TCP and UDP on every local interface.
// The preferred port first when there is one (0 counts as none), then ten random candidates, then
// up to ten ports the system assigns. Every socket opened to test a port is closed again before the
// call returns, so nothing holds the port afterwards; another program may still take it before the
// caller binds it.
std::optional<std::uint16_t> find_free_port(std::optional<std::uint16_t> preferred = std::nullopt);
std::optional<std::uint16_t> find_free_port(const PortOffsetSource& draw_offset);
std::optional<std::uint16_t> find_free_port(std::optional<std::uint16_t> preferred,
                                            const PortOffsetSource& draw_offset);

}  // namespace shell::platform
