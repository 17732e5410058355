#pragma once

// The release manifest that the release feed sends, read from its JSON value.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"
#include "shell/core/base/semver.h"
#include "shell/core/base/url.h"
#include "shell/plugins/updater/update_record.h"

namespace shell::updater {

inline constexpr std::string_view k_url_not_set = "the `url` field was not set on the updater response";
inline constexpr std::string_view k_signature_not_set = "the `signature` field was not set on the updater response";

// RFC 3339 date and time with offset; the error is the parser's description. The result keeps
// the text as given, with "T" and "Z" upper-cased.
Result<DateTime> parse_rfc3339(std::string_view text);

struct PlatformEntry {
  Url url;
  std::string signature;
};

struct ReleaseManifest {
  Version version;  // leading "v" characters dropped
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Present when the manifest has a non-null "platforms" object.
  std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
  std::optional<Url> url;  // the flat form
  std::optional<std::string> signature;

  // Errors: "missing field `version`", "invalid value for `pub_date`: …", "the `url` field was
  // not set on the updater response", "the `signature` field was not set on the updater
  // response", the version parser's messages, and the JSON reader's descriptions of other
  // mismatches.
  static Result<ReleaseManifest> parse(const nlohmann::json& manifest);
};

}  // namespace shell::updater
