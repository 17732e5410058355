// The payload that a later launch hands to the first instance over its local channel.

#include <glib.h>

#include "shell/plugins/single-instance/handover_payload.h"
#include "tests/fuzz/fuzz_support.h"

using shell::single_instance::decode_launch;
using shell::single_instance::encode_launch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto launch = decode_launch(fuzz::text(data, size));

  FUZZ_CHECK(g_utf8_validate(launch.working_folder.data(), static_cast<gssize>(launch.working_folder.size()), nullptr));
  for (const auto& argument : launch.arguments) {
    FUZZ_CHECK(g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr));
    FUZZ_CHECK(argument.find('|') == std::string::npos);
  }
  // A launch always names its program, so what it hands over reads back unchanged.
  if (!launch.arguments.empty()) FUZZ_CHECK(decode_launch(encode_launch(launch)) == launch);
  return 0;
}
