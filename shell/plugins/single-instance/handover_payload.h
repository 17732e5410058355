#pragma once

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

// Reads the text up to its first NUL, replacing invalid UTF-8, and splits it at every "|": the
// first piece is the working folder, the others the arguments. An argument that contained "|"
// therefore comes back as several.
Launch decode_launch(std::string_view payload);

}  // namespace shell::single_instance
