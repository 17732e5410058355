/*
 * Runs a libmicrohttpd daemon on loopback with one thread per connection. For each request, the
 * URI log callback stores the raw target as the request context. `handle` then builds a
 * `RecordedRequest` from it and the headers, and `answer` records it and picks a handler by path
 * under the mutex. `handle` turns the resulting `Reply` into either a copied buffer or a response
 * fed piece by piece through `read_piece`. `RefusingPort` binds a loopback socket without
 * listening, so connections to its port are refused.
 */
#include "tests/support/recording_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

#include "shell/core/base/ascii.h"
#include "shell/core/runtime/file.h"

namespace pelsor::testing {

namespace {

// Throws when `shell::read_file` yields no value, so a missing certificate or key stops the test
// at setup.
std::string read_whole(const std::string& path) {
  auto text = shell::read_file(path);
  if (!text) throw std::runtime_error("cannot read " + path);
  return std::move(*text);
}

struct Pieces {
  std::vector<std::string> pieces;
  std::size_t next = 0;
};

// Content-reader callback. Each call copies at most `max` bytes of the current piece and erases
// what it sent, so a long piece spans several calls. For pieces {"ab","cd"}, the first call
// returns 2, the second sleeps 30 ms and returns 2, and the third reports end of stream.
ssize_t read_piece(void* cls, std::uint64_t, char* buffer, std::size_t max) {
  auto* state = static_cast<Pieces*>(cls);
  if (state->next == state->pieces.size()) return MHD_CONTENT_READER_END_OF_STREAM;
  // A pause between pieces lets each reach the client as a read of its own.
  if (state->next > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::string& piece = state->pieces[state->next];
  std::size_t n = std::min(max, piece.size());
  std::copy_n(piece.data(), n, buffer);
  piece.erase(0, n);
  if (piece.empty()) ++state->next;
  return static_cast<ssize_t>(n);
}

// Given to libmicrohttpd as the reader's free callback, it deletes the `Pieces` allocated in
// `handle` when the response is released.
void free_pieces(void* cls) { delete static_cast<Pieces*>(cls); }

// The returned pointer becomes the request's context, so `handle` sees the target exactly as sent,
// query included.
void* log_uri(void*, const char* uri, MHD_Connection*) { return new std::string(uri); }

// Frees the target string stored by `log_uri` once the request ends, whatever the termination
// code.
void completed(void*, MHD_Connection*, void** request_context, MHD_RequestTerminationCode) {
  delete static_cast<std::string*>(*request_context);
  *request_context = nullptr;
}

// A null header value is recorded as an empty string; returning MHD_YES continues the iteration.
MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<RecordedRequest*>(cls)->headers.emplace_back(key, value ? value : "");
  return MHD_YES;
}

MHD_Result handle(void* cls, MHD_Connection* connection, const char*, const char* method, const char*, const char*,
                  std::size_t*, void** request_context) {
  auto* server = static_cast<RecordingServer*>(cls);
  RecordedRequest request;
  request.method = method;
  request.target = *static_cast<std::string*>(*request_context);
  // With no '?', `find` gives npos and the whole target is kept; "/a?b=1" gives "/a".
  request.path = request.target.substr(0, request.target.find('?'));
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect_header, &request);
  Reply reply = server->answer(request);
  // Sleeps only this connection's thread, because each connection has its own.
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);

  MHD_Response* response = nullptr;
  if (!reply.pieces.empty()) {
    std::uint64_t total = 0;
    for (const auto& piece : reply.pieces) total += piece.size();
    // Announces the summed length unless `chunked`; 4096 is the largest `max` `read_piece` will
    // receive. The pieces are copied into a heap `Pieces` that libmicrohttpd frees through
    // `free_pieces`.
    response = MHD_create_response_from_callback(reply.chunked ? MHD_SIZE_UNKNOWN : total, 4096, &read_piece,
                                                 new Pieces{reply.pieces}, &free_pieces);
  } else {
    // MUST_COPY lets `reply.body` be destroyed when this function returns.
    response = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  for (const auto& [name, value] : reply.trailers) MHD_add_response_footer(response, name.c_str(), value.c_str());
  MHD_Result result = MHD_queue_response(connection, reply.status, response);
  // Dropping this reference after queueing leaves the queued response held by libmicrohttpd.
  MHD_destroy_response(response);
  return result;
}

}  // namespace

std::vector<std::string> RecordedRequest::header_values(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (shell::ascii_iequals(key, name)) values.push_back(value);
  }
  return values;
}

TlsIdentity TlsIdentity::from_files(const std::string& certificate, const std::string& key) {
  return {read_whole(certificate), read_whole(key)};
}

// `port` 0 lets the system pick; the bound port is read back from the daemon afterwards.
RecordingServer::RecordingServer(std::optional<TlsIdentity> tls, std::uint16_t port) : tls_(tls.has_value()) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // Thread-per-connection mode runs `handle` on several threads at once, which is why `answer`
  // locks.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG;
  if (tls) {
    daemon_ = MHD_start_daemon(flags | MHD_USE_TLS, 0, nullptr, nullptr, &handle, this, MHD_OPTION_SOCK_ADDR, &address,
                               MHD_OPTION_URI_LOG_CALLBACK, &log_uri, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &completed,
                               nullptr, MHD_OPTION_HTTPS_MEM_KEY, tls->key_pem.c_str(), MHD_OPTION_HTTPS_MEM_CERT,
                               tls->certificate_pem.c_str(), MHD_OPTION_END);
  } else {
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &handle, this, MHD_OPTION_SOCK_ADDR, &address,
                               MHD_OPTION_URI_LOG_CALLBACK, &log_uri, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &completed,
                               nullptr, MHD_OPTION_END);
  }
  if (daemon_ == nullptr) throw std::runtime_error("the test server did not start");
  port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
}

RecordingServer::~RecordingServer() { MHD_stop_daemon(daemon_); }

std::string RecordingServer::base() const {
  return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

void RecordingServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void RecordingServer::on(const std::string& path, const Reply& reply) {
  // The reply is copied into the handler, so every matching request gets the same answer.
  on(path, [reply](const RecordedRequest&) { return reply; });
}

std::vector<RecordedRequest> RecordingServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RecordingServer::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Every request is recorded, matched or not, before the lookup. The handler is copied out so it
// runs without the mutex held, letting handlers call `on` or `requests` and letting connections
// proceed in parallel.
Reply RecordingServer::answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // An absolute target reaches the server when it is asked as a proxy.
    auto found = handlers_.find(request.path);
    if (found == handlers_.end()) return Reply{.status = 404, .body = "not found"};
    handler = found->second;
  }
  return handler(request);
}

// Binding with port 0 makes the kernel choose; `getsockname` then reads that port back.
RefusingPort::RefusingPort() {
  // Bound but never listening: the system refuses every connection.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("the refusing port could not be bound");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace pelsor::testing
