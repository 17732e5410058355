// The release feed's answer: the body read as JSON by the update check's reader (with its nesting
// limit), then as a release manifest, then answered to the page as the check command does (the
// manifest as received goes back with the record).

#include <string>

#include "shell/core/bridge/json_text.h"
#include "shell/plugins/updater/manifest.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = shell::parse_json_text(fuzz::text(data, size));
  if (!read) return 0;
  const nlohmann::json& body = *read;
  FUZZ_CHECK(fuzz::json_depth(body) <= shell::k_max_json_depth);
  auto manifest = shell::updater::ReleaseManifest::parse(body);
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().message.empty());
    return 0;
  }

  const std::string version = manifest->version.to_string();
  FUZZ_CHECK(shell::Version::parse(version) == manifest->version);
  if (manifest->pub_date) {
    auto date = shell::updater::parse_rfc3339(manifest->pub_date->rfc3339);
    FUZZ_CHECK(date && *date == *manifest->pub_date);
  }
  if (!manifest->platforms) FUZZ_CHECK(manifest->url && manifest->signature);
  if (manifest->platforms) {
    for (const auto& [key, entry] : *manifest->platforms) {
      FUZZ_CHECK(shell::Url::parse(entry.url.text) == entry.url);
    }
  }

  nlohmann::json answer = {
      {"version", version},
      {"date", manifest->pub_date ? nlohmann::json(manifest->pub_date->rfc3339) : nlohmann::json(nullptr)},
      {"body", manifest->notes ? nlohmann::json(*manifest->notes) : nlohmann::json(nullptr)},
      {"rawJson", body},
  };
  FUZZ_CHECK(nlohmann::json::parse(answer.dump())["rawJson"] == body);
  return 0;
}
