// serve_bundle FOLDER PORT: serves every FOLDER/x.br as the stored stream of the asset "/x" with the
// loopback asset server until it receives SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "shell/plugins/localhost/asset_server.h"
#include "tests/support/files.h"
#include "tests/support/memory_assets.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: serve_bundle FOLDER PORT\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server's threads exist, so that only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  namespace fs = std::filesystem;
  const fs::path root = argv[1];
  std::map<std::string, std::string> streams;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".br") continue;
    fs::path relative = fs::relative(entry.path(), root);
    relative.replace_extension();
    streams.emplace("/" + relative.generic_string(), shell::testing::read_file(entry.path()));
  }
  auto assets = pelsor::testing::MemoryAssets::from_streams(std::move(streams));
  auto server = shell::localhost::AssetServer::start(assets, static_cast<std::uint16_t>(std::stoi(argv[2])));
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
