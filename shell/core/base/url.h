#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/base/error.h"

namespace shell {

// An absolute URL, parsed and normalised by libcurl's URL parser.
struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;  // only when the text names one
  std::string path;                   // "/" for an address without a path
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string text;  // the normalised whole

  // Fails for text that is not an absolute URL with a scheme.
  static Result<Url> parse(std::string_view text);

  friend bool operator==(const Url& a, const Url& b) { return a.text == b.text; }
};

}  // namespace shell
