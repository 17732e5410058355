#pragma once

// A loopback HTTP server for GUI tests: fixed pages by path, served on 127.0.0.1 (and so under
// both "localhost" and "127.0.0.1", which the engine treats as two origins).

#include <cstdint>
#include <map>
#include <string>

struct MHD_Daemon;

namespace shell::testing {

class PageServer {
 public:
  // Pages may use "{port}", replaced with the server's port.
  explicit PageServer(std::map<std::string, std::string> pages);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& host, const std::string& path) const;

 private:
  std::map<std::string, std::string> pages_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace shell::testing
