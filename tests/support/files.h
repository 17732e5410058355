#pragma once

// Whole-file reads and writes for tests.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace shell::testing {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Creates or replaces the file (and any missing folder above it) with `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A FIFO at `path` (made with any missing folder above it). Opening it to read waits for a
// writer; so that code which does that fails its test instead of hanging it, a writer comes by
// every few milliseconds once `patience` has passed, until this object goes: a reader stuck in
// open(2) then goes on, reads nothing, and reader_waited() tells.
class Fifo {
 public:
  explicit Fifo(std::filesystem::path path, std::chrono::milliseconds patience = std::chrono::seconds(5));
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  ~Fifo();

  const std::filesystem::path& path() const { return path_; }
  // Whether a reader had the FIFO open (or waited to) when a writer came by.
  bool reader_waited();

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  bool reader_waited_ = false;
  std::thread writer_;
};

}  // namespace shell::testing
