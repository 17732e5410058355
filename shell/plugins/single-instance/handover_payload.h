#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::single_instance {

// What a later launch hands to the first instance.
struct Launch {
  // The launch's current folder; empty when it could not be determined or is not valid UTF-8.
  std::string working_folder;
  // The program name as invoked, then the arguments.
  std::vector<std::string> arguments;
  friend bool operator==(const Launch&, const Launch&) = default;
};

// The working folder, "|", the arguments joined with "|", and one NUL.
std::string encode_launch(const Launch& launch);

// More arguments than any launch of this program passes; a message with more is not one of its
// launches and is refused before it is split.
inline constexpr std::size_t k_max_launch_arguments = 65536;

// Reads the text up to its first NUL, replacing invalid UTF-8, and splits it at every "|": the
// first piece is the working folder, the others the arguments. An argument that contained "|"
// therefore comes back as several. Nothing when it would give more than k_max_launch_arguments.
std::optional<Launch> decode_launch(std::string_view payload);

}  // namespace shell::single_instance
