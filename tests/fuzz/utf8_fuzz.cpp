// UTF-8 checks and repairs of outside text: the check agrees with GLib's validator, and the
// repair yields UTF-8 that equals its input exactly when the input was UTF-8 already.

#include <glib.h>

#include "shell/core/base/utf8.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text(data, size);
  const bool valid = shell::is_utf8(bytes);
  const std::string lossy = shell::utf8_lossy(bytes);

  FUZZ_CHECK(shell::is_utf8(lossy));
  FUZZ_CHECK(valid == (lossy == bytes));
  // GLib refuses NUL, which is a character here; elsewhere the two must agree.
  if (bytes.find('\0') == std::string_view::npos) {
    FUZZ_CHECK(valid == static_cast<bool>(g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)));
  }
  // Each replacement stands for at least one byte, and a well-formed start is kept as it stands
  // while the rest is repaired on its own (the cut is the input's first byte, so the fuzzer
  // chooses it).
  FUZZ_CHECK(lossy.size() <= 3 * bytes.size());
  if (!bytes.empty()) {
    const std::size_t cut = static_cast<unsigned char>(bytes[0]) % (bytes.size() + 1);
    if (shell::is_utf8(bytes.substr(0, cut))) {
      FUZZ_CHECK(lossy.starts_with(bytes.substr(0, cut)));
      FUZZ_CHECK(lossy.substr(cut) == shell::utf8_lossy(bytes.substr(cut)));
    }
  }
  return 0;
}
