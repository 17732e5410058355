#pragma once

// The server's sockets as POSIX systems make them: listening on a loopback address, shutting a
// connection down, closing. Descriptors are plain ints because the HTTP daemon takes them so.

#include <cstdint>
#include <expected>

namespace shell::localhost {

enum class LoopbackAddress { ipv4, ipv6 };

// A non-blocking, close-on-exec socket listening on `address` at `port` with the given backlog
// (address reuse on; on ::1, IPv6 only), or the system's error code.
std::expected<int, int> listen_on_loopback(LoopbackAddress address, std::uint16_t port, int backlog);

// Whether `error`, from listening on ::1, means the system has no IPv6 loopback at all (IPv6
// switched off), rather than that the port is taken.
bool loopback_absent(int error);

void close_socket(int fd);

// Ends both directions of the connection on `fd`; the descriptor stays open for its owner.
void shut_down_socket(int fd);

}  // namespace shell::localhost
