#pragma once

#include <string_view>

#include "shell/core/app/context.h"
#include "shell/core/base/panic.h"
#include "src/context/capability.h"

namespace pelsor {

inline constexpr std::string_view k_product_name = "Pelsor";
inline constexpr std::string_view k_version_text = "0.1.3557";
inline constexpr std::string_view k_identifier = "io.vantreck.pelsor";

// The built-in texts that construction parses. Every one of them is valid in this build; tests
// swap one for a broken text to see construction fail.
struct BuiltinTexts {
  std::string_view version = k_version_text;
  std::string_view dev_url;  // "https://" + development server host + ":3001/"
  CapabilityTexts capability;

  static BuiltinTexts standard();
};

// The place a failed construction names in its report. It is fixed rather than taken from the
// compiler, so that the report reads the same on every build and platform as the program's earlier
// builds, whose entry made this call at that place.
inline constexpr shell::PanicSite k_construction_site{"src\\main", 64, 16};

// Builds the application context from the constants fixed at build time. A built-in text that does
// not parse panics, naming `k_construction_site` and the parse error: the calling thread unwinds
// and nothing of the context reaches it.
shell::Context create_context();
shell::Context create_context_from(const BuiltinTexts& texts);

}  // namespace pelsor
