#pragma once

// Sockets on the loopback addresses, as another program on the machine would hold them.

#include <cstdint>

namespace shell::testing {

// Whether this machine has an IPv6 loopback address to bind.
bool ipv6_loopback_available();

// A listening socket on 127.0.0.1 (or [::1]) at `port`; -1 when it cannot be bound. The caller
// closes it.
int hold_loopback_port(std::uint16_t port, bool ipv6);

}  // namespace shell::testing
