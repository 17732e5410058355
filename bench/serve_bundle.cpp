// serve_bundle PORT: serves the asset table embedded in this build (configure with
// -DPELSOR_WEB_DIST=… to choose the bundle) with the loopback asset server, as the program does,
// until it receives SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <string>

#include "shell/plugins/localhost/asset_server.h"
#include "src/context/asset_table.h"
#include "src/context/embedded_assets.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: serve_bundle PORT\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server's threads exist, so that only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const pelsor::EmbeddedAssets assets(pelsor::k_embedded_asset_table);
  auto server = shell::localhost::AssetServer::start(assets, static_cast<std::uint16_t>(std::stoi(argv[1])));
  if (!server) {
    std::fprintf(stderr, "serve_bundle: %s\n", server.error().message.c_str());
    return 1;
  }
  std::printf("serving\n");
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
