#include "tests/support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/core/runtime/file.h"

namespace shell::testing {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) { return shell::read_file(path).value_or(std::string()); }

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // A failure shows in the test as a missing or short file.
  if (auto file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666)) (void)write_all(*file, bytes);
}

Fifo::Fifo(fs::path path, std::chrono::milliseconds patience) : path_(std::move(path)) {
  if (path_.has_parent_path()) fs::create_directories(path_.parent_path());
  // A failure shows in the test as a missing file.
  (void)::mkfifo(path_.c_str(), 0600);
  writer_ = std::thread([this, patience] {
    std::unique_lock lock(mutex_);
    if (stop_changed_.wait_for(lock, patience, [this] { return stop_; })) return;
    while (!stop_changed_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stop_; })) {
      // Succeeds only while a reader has the FIFO open or waits in open(2).
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      ::close(fd);
      reader_waited_ = true;
    }
  });
}

bool Fifo::reader_waited() {
  std::lock_guard lock(mutex_);
  return reader_waited_;
}

Fifo::~Fifo() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stop_changed_.notify_all();
  writer_.join();
}

}  // namespace shell::testing
