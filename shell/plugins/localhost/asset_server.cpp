#include "shell/plugins/localhost/asset_server.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/assets/content_type.h"
#include "shell/core/assets/request_path.h"
#include "shell/core/base/ascii.h"
#include "shell/core/base/os_error.h"
#include "shell/plugins/localhost/posix_heap.h"
#include "shell/plugins/localhost/posix_open_file_limit.h"
#include "shell/plugins/localhost/posix_sockets.h"

namespace shell::localhost {

namespace {

constexpr int k_listen_backlog = 1024;
// Descriptors left to the rest of the program when the server's connections take their share.
constexpr std::uint64_t k_reserved_descriptors = 512;
// Raising the descriptor limit stops here even where the system allows more.
constexpr std::uint64_t k_descriptor_ceiling = 65536;
// The allocator's own starting value for both its mapping and its trimming threshold.
constexpr int k_allocator_threshold = 128 * 1024;

// How many connections each of `daemons` may hold at once. The server waits on epoll, which has no
// use for the low descriptor limit that select() needs, so the soft limit goes up to the hard
// one: with the usual 1024 a local process holding a thousand idle connections would leave the
// webview none.
unsigned connection_limit(std::size_t daemons) {
  std::optional<std::uint64_t> soft = raise_open_file_limit(k_descriptor_ceiling);
  if (!soft) return 1000;
  std::uint64_t usable = std::min(*soft, k_descriptor_ceiling);
  std::uint64_t budget = usable > 2 * k_reserved_descriptors ? usable - k_reserved_descriptors : usable / 2;
  return static_cast<unsigned>(std::max<std::uint64_t>(budget / daemons, 1));
}

// The daemon decodes nothing: the server percent-decodes the path itself, after dropping a
// trailing "/".
std::size_t keep_escapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

MHD_Response* empty_response() {
  return MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
}

// What the request's headers say about its body, gathered before anything of it is read.
struct BodyHeaders {
  std::vector<std::string> lengths;
  std::vector<std::string> codings;
  // A header's name with white space in it, which the protocol forbids.
  bool spaced_name = false;
};

MHD_Result gather_body_headers(void* gathered, MHD_ValueKind, const char* key, const char* value) {
  auto& headers = *static_cast<BodyHeaders*>(gathered);
  if (std::strpbrk(key, " \t") != nullptr) headers.spaced_name = true;
  if (ascii_iequals(key, MHD_HTTP_HEADER_CONTENT_LENGTH)) headers.lengths.emplace_back(value ? value : "");
  if (ascii_iequals(key, MHD_HTTP_HEADER_TRANSFER_ENCODING)) headers.codings.emplace_back(value ? value : "");
  return MHD_YES;
}

// The status that refuses a request whose headers break the protocol's syntax (white space in a
// name) or whose body cannot be framed without guessing, or 0. Two
// different lengths leave the body's end open to two readings; a transfer coding other than
// chunked is one this server does not implement, and the body's end is then unknown.
unsigned framing_refusal(MHD_Connection* connection) {
  BodyHeaders headers;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &gather_body_headers, &headers);
  if (headers.spaced_name) return MHD_HTTP_BAD_REQUEST;
  for (const std::string& length : headers.lengths) {
    if (length != headers.lengths.front()) return MHD_HTTP_BAD_REQUEST;
  }
  for (const std::string& coding : headers.codings) {
    if (!ascii_iequals(coding, "chunked")) return MHD_HTTP_NOT_IMPLEMENTED;
  }
  if (!headers.codings.empty() && !headers.lengths.empty()) return MHD_HTTP_BAD_REQUEST;
  return 0;
}

}  // namespace

struct RequestHandler {
  // Queues the answer; the connection's request clock stops.
  static MHD_Result queue(AssetServer& server, MHD_Connection* connection, unsigned status, MHD_Response* response) {
    server.deadlines_.answered(connection);
    MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
  }

  static MHD_Result answer(void* server_pointer, MHD_Connection* connection, const char* url, const char* method,
                           const char*, const char*, std::size_t* upload_data_size, void** request_state) {
    auto& server = *static_cast<AssetServer*>(server_pointer);
    if (*request_state == nullptr) {
      if (unsigned refusal = framing_refusal(connection); refusal != 0) {
        MHD_Response* response = empty_response();
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        return queue(server, connection, refusal, response);
      }
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
      // Refused as soon as the headers are in; whatever body follows is not worth reading.
      MHD_Response* response = empty_response();
      MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
      return queue(server, connection, MHD_HTTP_METHOD_NOT_ALLOWED, response);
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

    const char* accept_encoding =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    bool brotli = accept_encoding != nullptr && accepts_brotli(accept_encoding);

    for (const std::string& key : asset_key_candidates(url)) {
      MHD_Response* response = nullptr;
      if (brotli) {
        auto stream = server.assets_.stored(key);
        if (!stream) continue;
        response = MHD_create_response_from_buffer(stream->size(), const_cast<std::uint8_t*>(stream->data()),
                                                   MHD_RESPMEM_PERSISTENT);
        if (response != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "br");
      } else {
        std::shared_ptr<const InflatedFiles::Bytes> bytes = server.inflated_.get(key);
        if (!bytes) continue;
        if (bytes->empty()) {
          response = empty_response();
        } else {
          // The answer holds the shared copy until it has been sent.
          auto* held = new std::shared_ptr<const InflatedFiles::Bytes>(std::move(bytes));
          response = MHD_create_response_from_buffer_with_free_callback_cls(
              (*held)->size(), const_cast<std::uint8_t*>((*held)->data()),
              [](void* pointer) { delete static_cast<std::shared_ptr<const InflatedFiles::Bytes>*>(pointer); }, held);
          if (response == nullptr) delete held;
        }
      }
      if (response == nullptr) return MHD_NO;
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(content_type_for(key)).c_str());
      MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
      return queue(server, connection, MHD_HTTP_OK, response);
    }
    return queue(server, connection, MHD_HTTP_NOT_FOUND, empty_response());
  }

  static void notify_connection(void* server_pointer, MHD_Connection* connection, void**,
                                MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<AssetServer*>(server_pointer);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      server.idle_.opened();
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info != nullptr) server.deadlines_.opened(connection, info->connect_fd);
    } else {
      server.deadlines_.closed(connection);
      server.idle_.closed();
    }
  }

  static void request_completed(void* server_pointer, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    static_cast<AssetServer*>(server_pointer)->deadlines_.ready(connection);
  }
};

Result<std::unique_ptr<AssetServer>> AssetServer::start(const Assets& assets, std::uint16_t port,
                                                        const ServerLimits& limits) {
  // The allocator's thresholds stay at their starting values. Otherwise the first multi-megabyte
  // inflated copy that is freed raises them: later copies then come from the daemon threads'
  // arenas instead of their own mappings, and each arena keeps megabytes of free memory at its top,
  // which neither a free nor malloc_trim() gives back for an arena other than the main one.
  fix_allocator_thresholds(k_allocator_threshold);

  std::unique_ptr<AssetServer> server(new AssetServer(assets, limits));

  // The webview reaches "localhost" on both addresses whatever the resolver's files say, so a
  // port taken on either one is a failure. A system that has no IPv6 loopback (IPv6 switched off)
  // refuses the address to everyone: there is nothing on it to guard.
  std::vector<int> sockets;
  for (LoopbackAddress address : {LoopbackAddress::ipv4, LoopbackAddress::ipv6}) {
    auto fd = listen_on_loopback(address, port, k_listen_backlog);
    if (fd) {
      sockets.push_back(*fd);
      continue;
    }
    if (address == LoopbackAddress::ipv6 && loopback_absent(fd.error())) continue;
    for (int open : sockets) close_socket(open);
    return fail(os_error_text(fd.error()));
  }

  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
  unsigned connections = connection_limit(sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, &RequestHandler::answer, server.get(),
        MHD_OPTION_LISTEN_SOCKET, sockets[i], MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT,
        std::max(connections, threads), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(limits.idle_timeout.count()), MHD_OPTION_NOTIFY_CONNECTION,
        &RequestHandler::notify_connection, server.get(), MHD_OPTION_NOTIFY_COMPLETED,
        &RequestHandler::request_completed, server.get(), MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes, nullptr,
        // Strict about what a client sends: an HTTP/1.1 request without Host is refused with 400
        // rather than served.
        MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
    if (daemon == nullptr) {
      for (std::size_t j = i; j < sockets.size(); ++j) close_socket(sockets[j]);
      return fail("the HTTP server could not start on port " + std::to_string(port));
    }
    server->daemons_.push_back(daemon);
  }
  return server;
}

void AssetServer::release_idle_memory() {
  inflated_.forget_kept();
  // A burst leaves the freed connection pools and inflated copies in the allocator's arenas, one
  // per daemon thread, and each keeps its free memory for reuse; trimming hands the free pages of
  // every arena back to the system.
  give_free_heap_back();
}

AssetServer::~AssetServer() {
  for (MHD_Daemon* daemon : daemons_) MHD_stop_daemon(daemon);
}

}  // namespace shell::localhost
