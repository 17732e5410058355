// fs_throughput [MEGABYTES] [ROUNDS]: how fast a page reads and writes a whole file through the fs
// plug-in (read_file answers an ArrayBuffer; write_file sends the bytes as the request body, the
// file replaced atomically with an fsync), beside floors measured in the same run: what a C program
// takes to read the same cached file into a fresh buffer on huge pages, and to write a fresh buffer
// to a new file with an fsync, plainly and as an atomic replace. cat and dd reuse one small buffer
// and are printed as context only. The app has the program's own context (access tables and file
// scope) and a private data folder. Needs a display: bench/fs_throughput.sh runs it on a private
// Xvfb.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench/page_driver.h"
#include "shell/core/app/app.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "src/context/create_context.h"
#include "tests/support/memory_assets.h"

namespace {

using pelsor::bench::run_js;
using pelsor::bench::wait_loaded;

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Seconds a shell command takes, the best of `rounds`.
double best_shell_seconds(const std::string& command, int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// A fresh buffer of `size` bytes with huge pages asked for, as a C program that means to fill a
// large buffer quickly would have it: only the whole huge pages inside it are advised.
char* fresh_buffer(std::size_t size) {
  auto* data = static_cast<char*>(std::malloc(size));
  if (!data) throw std::runtime_error("out of memory");
  constexpr std::uintptr_t k_huge = 2 * 1024 * 1024;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + k_huge - 1) & ~(k_huge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(k_huge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  return data;
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The read floor: the whole (cached) file read into a fresh buffer, allocation included.
double read_floor_seconds(const std::string& path, std::size_t size, int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "open " + path);
    char* data = fresh_buffer(size);
    std::size_t done = 0;
    for (ssize_t got = 0; done < size; done += static_cast<std::size_t>(got)) {
      got = ::read(fd, data + done, size - done);
      check(got > 0, "read " + path);
    }
    ::close(fd);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    std::free(data);
  }
  return best;
}

void write_whole(int fd, const char* data, std::size_t size, const std::string& path) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = ::write(fd, data + done, size - done);
    check(put > 0, "write " + path);
    done += static_cast<std::size_t>(put);
  }
  check(::fsync(fd) == 0, "fsync " + path);
  check(::close(fd) == 0, "close " + path);
}

// The write floors: a fresh buffer holding the bytes written to a new file and synced; with
// `atomic`, written to a temporary file in the same folder, synced and renamed over `path`.
double write_floor_seconds(const std::string& path, std::size_t size, bool atomic, int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    char* data = fresh_buffer(size);
    for (std::size_t at = 0; at < size; ++at) data[at] = static_cast<char>(at % 251);
    ::unlink((path + ".tmp").c_str());
    if (!atomic) ::unlink(path.c_str());
    auto start = Clock::now();
    const std::string written = atomic ? path + ".tmp" : path;
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(fd >= 0, "open " + written);
    write_whole(fd, data, size, written);
    if (atomic) check(::rename(written.c_str(), path.c_str()) == 0, "rename " + written);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    std::free(data);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path home = fs::temp_directory_path() / ("fs-throughput-" + std::to_string(::getpid()));
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  const fs::path data = home / "data" / "io.vantreck.pelsor";
  fs::create_directories(data);
  {
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i % 251);
    std::ofstream file(data / "source.bin", std::ios::binary);
    for (int i = 0; i < megabytes; ++i) file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }

  const std::map<std::string, std::string> files = {{"/index.html", "<!doctype html><title>bench</title>"}};
  pelsor::testing::MemoryAssets assets(files);
  auto backend = shell::linux_gtk::GtkBackend::create({.assets = &assets});
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().message.c_str());
    return 1;
  }
  shell::Builder builder;
  builder.plugin(shell::fs::init());
  int status = 0;
  builder.setup([&](shell::App& app) -> shell::Result<void> {
    auto window = app.create_webview_window({.label = "main", .url = *shell::Url::parse("pelsor://localhost/")});
    if (!window) return std::unexpected(window.error());
    WebKitWebView* view = dynamic_cast<shell::linux_gtk::GtkWebviewWindow*>(window->get())->web_view();
    try {
      wait_loaded(view, "pelsor://localhost/");
      const double mb = megabytes * 1048576.0 / 1e6;
      const std::string source = (data / "source.bin").string();
      const std::string target = (data / "target.bin").string();
      Json times = run_js(view, "const source = " + Json(source).dump() + ", target = " + Json(target).dump() +
                                    ", rounds = " + std::to_string(rounds) + R"(;
        const ipc = window.__PELSOR_IPC__;
        let read = 1e9, write = 1e9, size = 0;
        for (let i = 0; i < rounds; i++) {
          let start = performance.now();
          const buffer = await ipc.invoke('plugin:fs|read_file', {path: source});
          read = Math.min(read, performance.now() - start);
          size = buffer.byteLength;
          start = performance.now();
          await ipc.invoke('plugin:fs|write_file', buffer, {headers: {args: JSON.stringify({path: target})}});
          write = Math.min(write, performance.now() - start);
        }
        return {read: read / 1000, write: write / 1000, size};)");
      if (times["size"] != megabytes * 1048576LL) throw std::runtime_error("read_file gave " + times["size"].dump());
      if (fs::file_size(target) != fs::file_size(source)) throw std::runtime_error("write_file wrote a short file");
      const std::size_t size = static_cast<std::size_t>(megabytes) * 1048576;
      const double read_floor = read_floor_seconds(source, size, rounds);
      const double write_floor = write_floor_seconds((data / "floor.bin").string(), size, false, rounds);
      const double replace_floor = write_floor_seconds((data / "floor-replaced.bin").string(), size, true, rounds);
      const double cat = best_shell_seconds("cat '" + source + "' > /dev/null", rounds);
      const double dd_read = best_shell_seconds("dd if='" + source + "' of=/dev/null bs=1M status=none", rounds);
      const double dd_write = best_shell_seconds(
          "dd if='" + source + "' of='" + (data / "dd.bin").string() + "' bs=1M conv=fsync status=none", rounds);
      const double read = times["read"].get<double>();
      const double write = times["write"].get<double>();
      std::printf("%d MB file, best of %d rounds\n", megabytes, rounds);
      std::printf("read   page read_file                 %8.1f MB/s\n", mb / read);
      std::printf("       floor: read() into a fresh buffer, huge pages hinted   %8.1f MB/s   ratio %.2f\n",
                  mb / read_floor, read_floor / read);
      std::printf("write  page write_file                %8.1f MB/s\n", mb / write);
      std::printf("       floor: fresh buffer, temporary file, fsync, rename     %8.1f MB/s   ratio %.2f\n",
                  mb / replace_floor, replace_floor / write);
      std::printf("       floor: fresh buffer to a new file, fsync               %8.1f MB/s   ratio %.2f\n",
                  mb / write_floor, write_floor / write);
      std::printf("context, not floors (one small buffer, reused):\n");
      std::printf("       cat %8.1f MB/s   dd bs=1M %8.1f MB/s   dd bs=1M conv=fsync %8.1f MB/s\n", mb / cat,
                  mb / dd_read, mb / dd_write);
      std::printf("(ratio: the floor's time over the page's; 1 is as fast as the floor)\n");
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bench failed: %s\n", error.what());
      status = 1;
    }
    app.exit(status);
    return {};
  });
  auto app = std::move(builder).build(pelsor::create_context(), std::move(*backend));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return 1;
  }
  const int code = (*app)->run_return(nullptr);
  fs::remove_all(home);
  return code != 0 ? code : status;
}
