#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// A source that a page's content security policy may allow: a script or a style hash
// ("'sha256-…'").
struct CspHash {
  enum class Kind { script, style };
  Kind kind;
  std::string_view hash;
  friend bool operator==(const CspHash&, const CspHash&) = default;
};

// The web bundle the shell serves, as the application hands it over. Keys are rooted paths
// ("/index.html"); the stored form of each file is one Brotli stream.
class Assets {
 public:
  virtual ~Assets() = default;

  virtual void set_up_hook() = 0;
  // The file's inflated bytes; nullopt when the key is unknown or its stream does not decode.
  virtual std::optional<std::vector<std::uint8_t>> look_up(std::string_view key) const = 0;
  // Every (key, stored Brotli stream), in table order, borrowing static data.
  virtual std::vector<std::pair<std::string_view, std::string_view>> list_entries() const = 0;
  // One file's stored Brotli stream, not inflated, borrowing static data; nullopt for an unknown
  // key. Lets a server hand the stream to a client that decodes Brotli itself. Tables with an
  // index of their own override this walk through every entry.
  virtual std::optional<std::string_view> stored(std::string_view key) const {
    for (const auto& [entry_key, stream] : list_entries()) {
      if (entry_key == key) return stream;
    }
    return std::nullopt;
  }
  // The hashes a page's policy allows: the bundle-wide list, then the page's own ones.
  virtual std::vector<CspHash> page_script_hashes(std::string_view page_key) const = 0;
};

}  // namespace shell
