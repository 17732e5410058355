// The payload that a later launch hands to the first instance over its local channel.

#include <glib.h>

#include <algorithm>

#include "shell/plugins/single-instance/handover_payload.h"
#include "tests/fuzz/fuzz_support.h"

using shell::single_instance::decode_launch;
using shell::single_instance::encode_launch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const auto decoded = decode_launch(text);
  const std::string_view read = text.substr(0, text.find('\0'));
  const auto bars = static_cast<std::size_t>(std::count(read.begin(), read.end(), '|'));
  FUZZ_CHECK(decoded.has_value() == (bars <= shell::single_instance::k_max_launch_arguments));
  if (!decoded) return 0;
  const auto& launch = *decoded;

  FUZZ_CHECK(g_utf8_validate(launch.working_folder.data(), static_cast<gssize>(launch.working_folder.size()), nullptr));
  for (const auto& argument : launch.arguments) {
    FUZZ_CHECK(g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr));
    FUZZ_CHECK(argument.find('|') == std::string::npos);
  }
  // A launch always names its program, so what it hands over reads back unchanged.
  if (!launch.arguments.empty()) FUZZ_CHECK(decode_launch(encode_launch(launch)) == launch);
  return 0;
}
