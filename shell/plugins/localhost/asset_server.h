#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shell/core/assets/assets.h"
#include "shell/core/base/error.h"

struct MHD_Daemon;

namespace shell::localhost {

// An HTTP server on the loopback addresses of "localhost" that serves the files of an asset table
// (GET and HEAD), on threads of its own. Clients that accept Brotli get the stored stream as it is;
// others get the inflated file. Stops when destroyed; the assets must outlive it.
class AssetServer {
 public:
  // Binds every loopback address that "localhost" names at `port` and starts answering. Fails with
  // the system's error when the port cannot be bound.
  static Result<std::unique_ptr<AssetServer>> start(const Assets& assets, std::uint16_t port);

  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;
  ~AssetServer();

 private:
  explicit AssetServer(const Assets& assets) : assets_(assets) {}

  const Assets& assets_;
  std::vector<MHD_Daemon*> daemons_;

  friend struct RequestHandler;
};

}  // namespace shell::localhost
