#pragma once

// A test's own temporary folder and environment variables, both put back when the scope ends.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell::testing {

// A fresh folder under the temporary folder, named after the test and the process, removed
// afterwards (with its permissions restored first, so tests may take them away).
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Sets or unsets environment variables for the scope and restores them afterwards.
class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  Env& set(const char* name, const std::optional<std::string>& value);
  ~Env();

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace shell::testing
