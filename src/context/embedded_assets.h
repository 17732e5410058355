#pragma once

#include "shell/core/assets/assets.h"
#include "src/context/asset_table.h"

namespace pelsor {

// The asset interface over a table in static data. It only refers to the table, so it may be
// used from any thread without locking.
class EmbeddedAssets final : public shell::Assets {
 public:
  explicit EmbeddedAssets(const AssetTable& table)
      : assets_(table.assets), script_hashes_(table.script_hashes), page_hashes_(table.page_hashes) {}

  void set_up_hook() override {}
  std::optional<std::vector<std::uint8_t>> look_up(std::string_view key) const override;
  std::span<const shell::AssetEntry> list_entries() const override { return assets_.entries; }
  std::optional<std::span<const std::uint8_t>> stored(std::string_view key) const override {
    const shell::AssetEntry* entry = assets_.find(key);
    if (entry == nullptr) return std::nullopt;
    return entry->bytes;
  }
  shell::CspHashes page_script_hashes(std::string_view page_key) const override;

 private:
  PerfectHashMap<shell::AssetEntry> assets_;
  std::span<const shell::CspHash> script_hashes_;
  PerfectHashMap<PageHashes> page_hashes_;
};

// Decodes one complete Brotli stream; nullopt when the input ends before the stream does or is
// malformed.
std::optional<std::vector<std::uint8_t>> inflate_brotli(std::span<const std::uint8_t> stream);

}  // namespace pelsor
