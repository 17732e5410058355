#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/assets/assets.h"

namespace pelsor::testing {

// Brotli-compresses `bytes` as one stream (22-bit window).
std::string brotli_compress(std::string_view bytes, int quality = 9);
// Inflates one Brotli stream; nullopt when it is malformed or cut short.
std::optional<std::string> brotli_decompress(std::string_view stream);

// An asset table held in memory: the files are compressed once when it is built and inflated on
// every look-up, as the embedded table does.
class MemoryAssets final : public shell::Assets {
 public:
  MemoryAssets(MemoryAssets&&) = default;
  // Files by rooted key ("/index.html") with their original bytes.
  explicit MemoryAssets(const std::map<std::string, std::string>& files, int quality = 9);
  // Files by rooted key with streams that are already Brotli-compressed.
  static MemoryAssets from_streams(std::map<std::string, std::string> streams);

  void set_up_hook() override {}
  std::optional<std::vector<std::uint8_t>> look_up(std::string_view key) const override;
  std::span<const shell::AssetEntry> list_entries() const override { return entries_; }
  shell::CspHashes page_script_hashes(std::string_view) const override { return {{}, {}}; }
  std::optional<std::span<const std::uint8_t>> stored(std::string_view key) const override;

 private:
  MemoryAssets() = default;
  void index();

  std::map<std::string, std::string, std::less<>> streams_;
  // Borrow from streams_, whose nodes never move.
  std::vector<shell::AssetEntry> entries_;
};

}  // namespace pelsor::testing
