#include "shell/platform/free_port.h"

#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace shell::platform {

namespace {

enum class Family { v6, v4 };

// An open socket, closed when it goes out of scope.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Binds a fresh socket of the given kind to the unspecified address of `family` at `port` (0: let
// the system choose) and, for TCP, listens on it. The bound port, or nothing. The socket is closed
// before returning. With `reuse_address`, connections that have ended but linger in TIME_WAIT do
// not count as holding the port.
std::optional<std::uint16_t> try_bind(Family family, int type, std::uint16_t port, bool reuse_address = false) {
  Socket socket(::socket(family == Family::v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    // A system without IPv6 has no IPv6 side that anyone could hold.
    if (family == Family::v6 && errno == EAFNOSUPPORT && port != 0) return port;
    return std::nullopt;
  }
  if (reuse_address) {
    int on = 1;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }

  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == Family::v6) {
    // Only the IPv6 side is under test here; the IPv4 side gets its own bind.
    int on = 1;
    ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_any;
    address->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_ANY);
    address->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  }
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return std::nullopt;
  if (type == SOCK_STREAM && ::listen(socket.fd(), 1) != 0) return std::nullopt;

  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) {
    return std::nullopt;
  }
  return ntohs(family == Family::v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

bool free_for_tcp(std::uint16_t port, bool reuse_address = false) {
  return try_bind(Family::v6, SOCK_STREAM, port, reuse_address) &&
         try_bind(Family::v4, SOCK_STREAM, port, reuse_address);
}

bool free_for_udp(std::uint16_t port) {
  return try_bind(Family::v6, SOCK_DGRAM, port) && try_bind(Family::v4, SOCK_DGRAM, port);
}

std::optional<std::uint16_t> system_assigned_tcp_port() {
  if (auto port = try_bind(Family::v6, SOCK_STREAM, 0)) return port;
  return try_bind(Family::v4, SOCK_STREAM, 0);
}

std::uint32_t random_offset() {
  if (sodium_init() < 0) return 0;
  return randombytes_uniform(k_candidate_port_span);
}

}  // namespace

std::optional<std::uint16_t> find_free_port(std::optional<std::uint16_t> preferred) {
  return find_free_port(preferred, random_offset);
}

std::optional<std::uint16_t> find_free_port(const PortOffsetSource& draw_offset) {
  return find_free_port(std::nullopt, draw_offset);
}

std::optional<std::uint16_t> find_free_port(std::optional<std::uint16_t> preferred,
                                            const PortOffsetSource& draw_offset) {
  // The loopback server binds with SO_REUSEADDR, so the connections of the run that last served
  // on the preferred port (it ended a moment ago, or is ending as it restarts) do not keep it from
  // that port again; only a socket that holds the port does.
  if (preferred && *preferred != 0 && free_for_tcp(*preferred, true) && free_for_udp(*preferred)) return preferred;
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto port = static_cast<std::uint16_t>(k_first_candidate_port + draw_offset() % k_candidate_port_span);
    if (free_for_tcp(port) && free_for_udp(port)) return port;
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto port = system_assigned_tcp_port();
    if (port && free_for_udp(*port)) return port;
  }
  return std::nullopt;
}

}  // namespace shell::platform
