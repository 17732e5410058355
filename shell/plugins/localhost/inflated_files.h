#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/core/assets/assets.h"

namespace shell::localhost {

// Inflated files for clients that do not take Brotli, shared by every answer that sends them.
//
// A file is inflated at most once while anything holds it: answers in flight share one copy, so
// the memory they pin is bounded by the bundle's size, whatever the number of clients. Besides
// those, the most recently asked files are kept up to `kept_bytes`, so that a file asked again
// soon is not inflated again, until forget_kept(). A copy is freed as soon as neither an answer
// nor the kept list holds it. Safe to use from any thread.
class InflatedFiles {
 public:
  using Bytes = std::vector<std::uint8_t>;

  InflatedFiles(const Assets& assets, std::size_t kept_bytes) : assets_(assets), kept_bytes_(kept_bytes) {}
  InflatedFiles(const InflatedFiles&) = delete;
  InflatedFiles& operator=(const InflatedFiles&) = delete;

  // The file's inflated bytes; null when the assets do not know `key` or its stream does not
  // decode. Callers asking for one file at the same time wait for a single inflation.
  std::shared_ptr<const Bytes> get(std::string_view key);

  // Drops the kept files: each goes now, or with the last answer that still holds it.
  void forget_kept();

 private:
  struct Slot;

  void keep(const std::shared_ptr<Slot>& slot);

  const Assets& assets_;
  const std::size_t kept_bytes_;

  std::mutex mutex_;
  // Every file that some caller may still hold, so that a second caller finds the same copy.
  std::unordered_map<std::string, std::weak_ptr<Slot>> live_;
  // The files kept beyond their callers, the most recently asked first.
  std::list<std::shared_ptr<Slot>> recent_;
  std::size_t recent_bytes_ = 0;
};

}  // namespace shell::localhost
