#include "src/context/embedded_assets.h"

namespace pelsor {

// The table is generated from the web bundle by the asset-table build step; until that step
// exists the program embeds no files.

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::look_up(std::string_view) const {
  return std::nullopt;
}

std::vector<std::pair<std::string_view, std::string_view>> EmbeddedAssets::list_entries() const {
  return {};
}

std::vector<shell::CspHash> EmbeddedAssets::page_script_hashes(std::string_view) const { return {}; }

}  // namespace pelsor
