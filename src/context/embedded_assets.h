#pragma once

#include "shell/core/assets.h"

namespace pelsor {

// The web bundle embedded in the program, read straight from static data.
class EmbeddedAssets final : public shell::Assets {
 public:
  void set_up_hook() override {}
  std::optional<std::vector<std::uint8_t>> look_up(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::string_view>> list_entries() const override;
  std::vector<shell::CspHash> page_script_hashes(std::string_view page_key) const override;
};

}  // namespace pelsor
