#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/core/base/error.h"

namespace shell {

// A Semantic Versioning 2.0.0 version. Pre-release and build metadata are kept as their dotted
// texts; empty means absent.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;

  static Result<Version> parse(std::string_view text);

  // The normal form: "MAJOR.MINOR.PATCH", then "-PRE" and "+BUILD" when present.
  std::string to_string() const;

  friend bool operator==(const Version&, const Version&) = default;

  // Semantic Versioning 2.0.0 precedence, with build metadata taking part after it: none is
  // lower than some, and its identifiers compare like pre-release ones, except that between
  // numerically equal digit identifiers the one with more leading zeros is greater. Equal exactly
  // when == holds.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

}  // namespace shell
