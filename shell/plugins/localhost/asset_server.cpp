#include "shell/plugins/localhost/asset_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "shell/core/base/os_error.h"
#include "shell/core/assets/content_type.h"
#include "shell/core/assets/request_path.h"

namespace shell::localhost {

namespace {

constexpr int k_listen_backlog = 1024;

// The loopback addresses that "localhost" resolves to; 127.0.0.1 when the resolver names none.
std::vector<sockaddr_storage> localhost_addresses(std::uint16_t port) {
  std::vector<sockaddr_storage> addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo("localhost", nullptr, &hints, &found) == 0) {
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      sockaddr_storage address{};
      if (a->ai_family == AF_INET) {
        auto in = *reinterpret_cast<sockaddr_in*>(a->ai_addr);
        if ((ntohl(in.sin_addr.s_addr) >> 24) != 127) continue;
        in.sin_port = htons(port);
        std::memcpy(&address, &in, sizeof in);
      } else if (a->ai_family == AF_INET6) {
        auto in6 = *reinterpret_cast<sockaddr_in6*>(a->ai_addr);
        if (!IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) continue;
        in6.sin6_port = htons(port);
        std::memcpy(&address, &in6, sizeof in6);
      } else {
        continue;
      }
      bool seen = std::ranges::any_of(addresses, [&](const sockaddr_storage& s) {
        return std::memcmp(&s, &address, sizeof address) == 0;
      });
      if (!seen) addresses.push_back(address);
    }
    ::freeaddrinfo(found);
  }
  if (addresses.empty()) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(port);
    sockaddr_storage address{};
    std::memcpy(&address, &in, sizeof in);
    addresses.push_back(address);
  }
  return addresses;
}

// A listening socket on `address`, or the system's error code.
std::expected<int, int> listen_on(const sockaddr_storage& address) {
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd, k_listen_backlog) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

// The daemon decodes nothing: the server percent-decodes the path itself, after dropping a
// trailing "/".
std::size_t keep_escapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response) {
  MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

MHD_Response* empty_response() {
  return MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
}

}  // namespace

struct RequestHandler {
  static MHD_Result answer(void* server_pointer, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char*, std::size_t* upload_data_size,
                           void** request_state) {
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
      // Refused as soon as the headers are in; whatever body follows is not worth reading.
      MHD_Response* response = empty_response();
      MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
      return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response);
    }
    // The daemon calls once when the headers are in and then for each piece of a body. Answering
    // only after the whole request has been read keeps the connection open for the next one; a
    // body is read and ignored.
    if (*request_state == nullptr) {
      *request_state = server_pointer;
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      *upload_data_size = 0;
      return MHD_YES;
    }
    const auto& server = *static_cast<const AssetServer*>(server_pointer);

    const char* accept_encoding =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    bool brotli = accept_encoding != nullptr && accepts_brotli(accept_encoding);

    for (const std::string& key : asset_key_candidates(url)) {
      MHD_Response* response = nullptr;
      if (brotli) {
        auto stream = server.assets_.stored(key);
        if (!stream) continue;
        response = MHD_create_response_from_buffer(
            stream->size(), const_cast<std::uint8_t*>(stream->data()), MHD_RESPMEM_PERSISTENT);
        if (response != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "br");
      } else {
        auto bytes = server.assets_.look_up(key);
        if (!bytes) continue;
        if (bytes->empty()) {
          response = empty_response();
        } else {
          auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
          response = MHD_create_response_from_buffer_with_free_callback_cls(
              owned->size(), owned->data(),
              [](void* vector) { delete static_cast<std::vector<std::uint8_t>*>(vector); }, owned);
          if (response == nullptr) delete owned;
        }
      }
      if (response == nullptr) return MHD_NO;
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type_for(key).data());
      MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
      return queue(connection, MHD_HTTP_OK, response);
    }
    return queue(connection, MHD_HTTP_NOT_FOUND, empty_response());
  }
};

Result<std::unique_ptr<AssetServer>> AssetServer::start(const Assets& assets, std::uint16_t port) {
  std::unique_ptr<AssetServer> server(new AssetServer(assets));

  // A loopback address the system does not have (IPv6 switched off) is no failure as long as
  // another one serves; a port taken on any of them is.
  std::vector<int> sockets;
  int hard_error = 0;
  int missing_address_error = 0;
  for (const sockaddr_storage& address : localhost_addresses(port)) {
    auto fd = listen_on(address);
    if (fd) {
      sockets.push_back(*fd);
    } else if (fd.error() == EADDRNOTAVAIL || fd.error() == EAFNOSUPPORT) {
      missing_address_error = fd.error();
    } else {
      hard_error = fd.error();
      break;
    }
  }
  if (hard_error != 0 || sockets.empty()) {
    for (int fd : sockets) ::close(fd);
    return fail(os_error_text(hard_error != 0 ? hard_error : missing_address_error));
  }

  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, &RequestHandler::answer,
        server.get(), MHD_OPTION_LISTEN_SOCKET, sockets[i], MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes, nullptr, MHD_OPTION_END);
    if (daemon == nullptr) {
      for (std::size_t j = i; j < sockets.size(); ++j) ::close(sockets[j]);
      return fail("the HTTP server could not start on port " + std::to_string(port));
    }
    server->daemons_.push_back(daemon);
  }
  return server;
}

AssetServer::~AssetServer() {
  for (MHD_Daemon* daemon : daemons_) MHD_stop_daemon(daemon);
}

}  // namespace shell::localhost
