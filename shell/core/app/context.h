#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/access/acl.h"
#include "shell/core/app/config.h"
#include "shell/core/assets/assets.h"
#include "shell/core/base/semver.h"

namespace shell {

// Raw RGBA pixels, row by row from the top, alpha not premultiplied. The pixels either borrow
// static data or are owned by the image.
class Image {
 public:
  static Image borrowed(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    return Image(rgba, {}, width, height);
  }
  static Image owned(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    return Image({}, std::move(rgba), width, height);
  }

  std::span<const std::uint8_t> rgba() const { return owned_.empty() ? borrowed_ : std::span(owned_); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool is_borrowed() const { return owned_.empty(); }

 private:
  Image(std::span<const std::uint8_t> borrowed, std::vector<std::uint8_t> owned, std::uint32_t width,
        std::uint32_t height)
      : borrowed_(borrowed), owned_(std::move(owned)), width_(width), height_(height) {}

  std::span<const std::uint8_t> borrowed_;
  std::vector<std::uint8_t> owned_;
  std::uint32_t width_;
  std::uint32_t height_;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view crate_name;
};

// Everything the application tells the shell about itself. Built once at start-up and never
// changed afterwards.
struct Context {
  Config config;
  std::unique_ptr<Assets> assets;
  std::optional<Image> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  PackageInfo package_info;
  RuntimeAuthority runtime_authority;
  std::optional<std::vector<std::string_view>> plugin_global_scripts;
};

}  // namespace shell
