/*
 * Makes the loopback listening sockets the header declares. A loopback address for the chosen
 * family is built into a sockaddr_storage, and a stream socket of that family is created, bound
 * and set listening. On failure the caller gets errno back and the descriptor is closed. The small
 * functions after it sort errors from ::1 and end or close a descriptor.
 */
#include "shell/plugins/localhost/posix_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell::localhost {

namespace {

sockaddr_storage ipv4_loopback(std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in.sin_port = htons(port);
  sockaddr_storage address{};
  // Copying into sockaddr_storage lets both helpers return one type; ss_family is read back later
  // to choose the socket family and the bind length.
  std::memcpy(&address, &in, sizeof in);
  return address;
}

sockaddr_storage ipv6_loopback(std::uint16_t port) {
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_addr = in6addr_loopback;
  in6.sin6_port = htons(port);
  sockaddr_storage address{};
  std::memcpy(&address, &in6, sizeof in6);
  return address;
}

}  // namespace

std::expected<int, int> listen_on_loopback(LoopbackAddress which, std::uint16_t port, int backlog) {
  const sockaddr_storage address = which == LoopbackAddress::ipv6 ? ipv6_loopback(port) : ipv4_loopback(port);
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // bind needs the size of the family's own address struct, not the size of sockaddr_storage.
  socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0) {
    // errno is saved first because close may overwrite it before it is returned.
    int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

bool loopback_absent(int error) { return error == EADDRNOTAVAIL || error == EAFNOSUPPORT; }

void close_socket(int fd) { ::close(fd); }

void shut_down_socket(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace shell::localhost
