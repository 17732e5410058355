/*
 * Opens TCP sockets on the IPv4 or IPv6 loopback address. One helper checks whether [::1] can be
 * bound, and the other holds a port with a listening socket. Both fill a sockaddr_storage through
 * loopback_address, which also returns the address length that bind needs for the chosen family.
 */
#include "tests/support/loopback_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace shell::testing {

namespace {

socklen_t loopback_address(sockaddr_storage& storage, std::uint16_t port, bool ipv6) {
  storage = {};
  if (ipv6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_loopback;
    address->sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  auto* address = reinterpret_cast<sockaddr_in*>(&storage);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address->sin_port = htons(port);
  return sizeof(sockaddr_in);
}

}  // namespace

bool ipv6_loopback_available() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_storage storage;
  // Port 0 lets the kernel pick any free port, so only whether the address can be bound is tested.
  socklen_t length = loopback_address(storage, 0, true);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
  ::close(fd);
  return bound;
}

int hold_loopback_port(std::uint16_t port, bool ipv6) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage storage;
  socklen_t length = loopback_address(storage, port, ipv6);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace shell::testing
