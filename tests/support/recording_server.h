#pragma once

// A loopback HTTP(S) server for client tests: it answers each request through a handler chosen
// by path and records what it received.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace pelsor::testing {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // the request target as sent, query included
  std::string path;                                          // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received

  // Every value of the header with this name (compared without regard to case).
  std::vector<std::string> header_values(const std::string& name) const;
};

struct Reply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent in these pieces, with a pause after each; a total length is announced unless `chunked`.
  std::vector<std::string> pieces;
  bool chunked = false;
  std::vector<std::pair<std::string, std::string>> trailers;  // after a chunked body
  std::chrono::milliseconds delay{0};                         // before the answer starts
};

struct TlsIdentity {
  std::string certificate_pem;
  std::string key_pem;
  static TlsIdentity from_files(const std::string& certificate, const std::string& key);
};

class RecordingServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Listens on 127.0.0.1 at `port` (0: a port the system chooses); with `tls` it speaks HTTPS only.
  explicit RecordingServer(std::optional<TlsIdentity> tls = std::nullopt, std::uint16_t port = 0);
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https://localhost:PORT for TLS, which the certificate names).
  std::string base() const;

  // Paths without a handler are answered 404.
  void on(const std::string& path, Handler handler);
  void on(const std::string& path, const Reply& reply);

  std::vector<RecordedRequest> requests() const;
  void clear();

  // Internal: called by the server's threads.
  Reply answer(const RecordedRequest& request);

 private:
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedRequest> requests_;
};

// A loopback port where nothing listens: connections to it are refused at once.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string refusal() const { return "Failed to connect to 127.0.0.1 port " + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace pelsor::testing
