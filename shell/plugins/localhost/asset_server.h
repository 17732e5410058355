#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "shell/core/assets/assets.h"
#include "shell/core/base/error.h"
#include "shell/plugins/localhost/idle_release.h"
#include "shell/plugins/localhost/inflated_files.h"
#include "shell/plugins/localhost/request_deadlines.h"

struct MHD_Daemon;

namespace shell::localhost {

// How long connections may take and how much inflated data the server keeps; tests shorten them.
struct ServerLimits {
  // A connection that neither sends nor takes anything for this long is closed, mid-answer too.
  std::chrono::seconds idle_timeout{60};
  // A connection has this long to deliver a complete request once it is ready for one (opened, or
  // its previous answer sent); a client on loopback needs microseconds.
  std::chrono::milliseconds request_timeout{10'000};
  // Inflated files kept for later requests, beyond those that answers in flight still hold.
  std::size_t kept_inflated_bytes = std::size_t{32} << 20;
  // Once the last connection has closed and none has opened for this long, the burst is over: the
  // kept inflated files go, and the heap gives its free memory back to the system.
  std::chrono::milliseconds idle_release_delay{1000};
};

// An HTTP server on the loopback addresses that "localhost" reaches, 127.0.0.1 and ::1, that
// serves the files of an asset table (GET and HEAD) on threads of its own. Clients that accept
// Brotli get the stored stream as it is; others get the inflated file. What a burst of clients
// took (inflated files, connection memory) goes back once its connections have closed. Stops when
// destroyed; the assets must outlive it.
class AssetServer {
 public:
  // Binds `port` on 127.0.0.1 and on ::1 and starts answering; once it returns, nothing else can
  // take the port on either address. Fails with the system's error when either cannot be bound.
  // A system without IPv6 on loopback has no ::1 that anyone could reach, and is served on
  // 127.0.0.1 alone. Raises the process's soft limit of open files to its hard limit (at most
  // 65536): connections are not bounded by select()'s 1024, and the server takes all but 512 of
  // the limit, shared between the two addresses. Fixes the process's allocator thresholds for
  // mapping and trimming at the allocator's starting 128 KiB, so that they never grow with the
  // large inflated copies and free memory does not stay in the daemon threads' arenas.
  static Result<std::unique_ptr<AssetServer>> start(const Assets& assets, std::uint16_t port,
                                                    const ServerLimits& limits = {});

  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;
  ~AssetServer();

 private:
  AssetServer(const Assets& assets, const ServerLimits& limits)
      : assets_(assets),
        inflated_(assets, limits.kept_inflated_bytes),
        deadlines_(limits.request_timeout),
        idle_(limits.idle_release_delay, [this] { release_idle_memory(); }) {}

  // Runs on the idle watcher's thread, never on a connection's.
  void release_idle_memory();

  const Assets& assets_;
  InflatedFiles inflated_;
  RequestDeadlines deadlines_;
  // After inflated_, which its release uses: it stops first.
  IdleRelease idle_;
  std::vector<MHD_Daemon*> daemons_;

  friend struct RequestHandler;
};

}  // namespace shell::localhost
