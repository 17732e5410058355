// Command names taken from the path of an ipc request.

#include <string>

#include "shell/core/bridge/transport.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string percent_encode(std::string_view text) {
  constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : text) {
    out += '%';
    out += k_hex[c >> 4];
    out += k_hex[c & 0x0f];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path = fuzz::text(data, size);
  auto command = shell::command_from_path(path);
  if (!command) {
    FUZZ_CHECK(!command.error().message.empty());
    return 0;
  }
  // Every byte written as an escape reads back as that byte.
  auto again = shell::command_from_path(percent_encode(*command));
  FUZZ_CHECK(again && *again == *command);
  // A path without escapes is the name itself.
  if (path.find('%') == std::string_view::npos) {
    FUZZ_CHECK(*command == (path.starts_with('/') ? path.substr(1) : path));
  }
  return 0;
}
