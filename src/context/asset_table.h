#pragma once

#include <span>
#include <string_view>

#include "shell/core/assets/assets.h"
#include "src/context/perfect_hash.h"

namespace pelsor {

// The script hashes that belong to one page.
struct PageHashes {
  std::string_view key;
  std::span<const shell::CspHash> hashes;
};

// The web bundle as the asset-table build step writes it: every file under its rooted key as one
// Brotli stream, one script hash per script file, and the per-page hash map. All of it refers to
// static read-only data.
struct AssetTable {
  PerfectHashMap<shell::AssetEntry> assets;
  std::span<const shell::CspHash> script_hashes;
  PerfectHashMap<PageHashes> page_hashes;
};

// Generated from the configured web bundle folder when the program is built.
extern const AssetTable k_embedded_asset_table;

}  // namespace pelsor
