#include "shell/core/base/utf8.h"

#include <cstdint>
#include <cstring>

namespace shell {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// The sequence at the start of `bytes` (not empty): its length and whether it is a character.
// When it is none, the length is that of its maximal ill-formed subpart.
struct Step {
  std::size_t length;
  bool valid;
};

Step step_at(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {1, true};
  std::size_t needed = 0;
  // The range of the first continuation byte; the lead byte narrows it to rule out overlong
  // forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
  } else if (b0 == 0xE0) {
    needed = 2, low = 0xA0;
  } else if (b0 == 0xED) {
    needed = 2, high = 0x9F;
  } else if (b0 >= 0xE1 && b0 <= 0xEF) {
    needed = 2;
  } else if (b0 == 0xF0) {
    needed = 3, low = 0x90;
  } else if (b0 == 0xF4) {
    needed = 3, high = 0x8F;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    needed = 3;
  } else {
    return {1, false};  // a continuation byte, C0, C1 or F5–FF: never the start of a character
  }
  std::size_t i = 1;
  for (; i <= needed && i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < low || b > high) break;
    low = 0x80, high = 0xBF;
  }
  return {i, i == needed + 1};
}

// How many bytes at the start of `bytes` are ASCII, found eight at a time: text read from files
// is mostly ASCII, and this keeps checking it close to the speed of a copy.
std::size_t ascii_prefix(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    bytes.remove_prefix(ascii_prefix(bytes));
    if (bytes.empty()) break;
    const Step step = step_at(bytes);
    if (!step.valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t kept = 0;  // the start of the run of well-formed bytes not yet appended
  std::size_t at = 0;
  while (at < bytes.size()) {
    at += ascii_prefix(bytes.substr(at));
    if (at == bytes.size()) break;
    const Step step = step_at(bytes.substr(at));
    if (!step.valid) {
      text.append(bytes.substr(kept, at - kept));
      text.append(k_replacement);
      kept = at + step.length;
    }
    at += step.length;
  }
  text.append(bytes.substr(kept));
  return text;
}

}  // namespace shell
