#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;

// Why a text is not a permission identifier. The first rule a text breaks, reading it from the
// first character to the last, decides the kind.
struct IdentifierError {
  enum class Kind {
    empty,
    reserved_prefix,
    too_long,
    invalid_format,
    multiple_separators,
    trailing_hyphen,
    prefix_without_base,
  };
  Kind kind;
  std::size_t length = 0;  // too_long only: the text's length

  std::string message() const;
  friend bool operator==(const IdentifierError&, const IdentifierError&) = default;
};

// "manifest:permission", split at the last colon: "fs:scope" names the permission "scope" of the
// manifest "fs", "core:window:default" the default set of "core:window". Made by parse only.
class PermissionIdentifier {
 public:
  // Plug-in packages of the shell itself are named with this prefix; no identifier may use it.
  static constexpr std::string_view k_reserved_prefix = "shell-plugin-";
  static constexpr std::size_t k_max_length = 116;

  static std::expected<PermissionIdentifier, IdentifierError> parse(std::string text);

  const std::string& text() const { return text_; }
  // Position of the last ':', 0 when there is none (a leading ':' is never accepted).
  std::size_t separator() const { return separator_; }
  bool has_prefix() const { return separator_ != 0; }
  // The manifest name: empty when there is no ':'.
  std::string_view prefix() const { return std::string_view(text_).substr(0, separator_); }
  // The permission name: the whole text when there is no ':'.
  std::string_view base() const {
    return has_prefix() ? std::string_view(text_).substr(separator_ + 1) : std::string_view(text_);
  }

  friend bool operator==(const PermissionIdentifier&, const PermissionIdentifier&) = default;

 private:
  PermissionIdentifier(std::string text, std::size_t separator) : text_(std::move(text)), separator_(separator) {}

  std::string text_;
  std::size_t separator_ = 0;
};

struct PermissionScope {
  std::optional<std::vector<Json>> allow;
  std::optional<std::vector<Json>> deny;
  friend bool operator==(const PermissionScope&, const PermissionScope&) = default;
};

// A permission named plainly, or named together with a scope of its own.
struct PermissionEntry {
  PermissionIdentifier identifier;
  std::optional<PermissionScope> scope;
  friend bool operator==(const PermissionEntry&, const PermissionEntry&) = default;
};

enum class Platform { Linux, MacOS, Windows, Android, IOS };

struct CapabilityRemote {
  std::vector<std::string> urls;
  friend bool operator==(const CapabilityRemote&, const CapabilityRemote&) = default;
};

struct Capability {
  std::string identifier;
  std::string description;
  std::optional<CapabilityRemote> remote;
  bool local = true;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<PermissionEntry> permissions;
  std::optional<std::vector<Platform>> platforms;
  friend bool operator==(const Capability&, const Capability&) = default;
};

}  // namespace shell
