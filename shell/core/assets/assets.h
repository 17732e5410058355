#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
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

// One file of the bundle as it is stored: its rooted key and one complete Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> bytes;
};

// The hashes a page's policy allows: the bundle-wide list followed by the page's own list. Both
// borrow static data; the sequence itself is two spans.
class CspHashes {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CspHash;
    using difference_type = std::ptrdiff_t;
    using pointer = const CspHash*;
    using reference = const CspHash&;

    iterator() = default;
    reference operator*() const { return index_ < first_.size() ? first_[index_] : second_[index_ - first_.size()]; }
    pointer operator->() const { return &**this; }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    friend class CspHashes;
    iterator(std::span<const CspHash> first, std::span<const CspHash> second, std::size_t index)
        : first_(first), second_(second), index_(index) {}
    std::span<const CspHash> first_, second_;
    std::size_t index_ = 0;
  };

  CspHashes(std::span<const CspHash> shared, std::span<const CspHash> page) : shared_(shared), page_(page) {}

  iterator begin() const { return {shared_, page_, 0}; }
  iterator end() const { return {shared_, page_, size()}; }
  std::size_t size() const { return shared_.size() + page_.size(); }
  bool empty() const { return size() == 0; }

 private:
  std::span<const CspHash> shared_, page_;
};

// The web bundle the shell serves, as the application hands it over. Keys are rooted paths
// ("/index.html") compared byte for byte; turning a request path into a key is the caller's job.
class Assets {
 public:
  virtual ~Assets() = default;

  virtual void set_up_hook() = 0;
  // The file's inflated bytes in a new buffer; nullopt when the key is unknown or its stream does
  // not decode (the two look the same). Nothing is cached.
  virtual std::optional<std::vector<std::uint8_t>> look_up(std::string_view key) const = 0;
  // Every entry in table order, still compressed, borrowing static data.
  virtual std::span<const AssetEntry> list_entries() const = 0;
  // The hashes a page's policy allows: the bundle-wide list, then the page's own ones.
  virtual CspHashes page_script_hashes(std::string_view page_key) const = 0;
  // One file's stored Brotli stream, not inflated, borrowing static data; nullopt for an unknown
  // key. Lets a server hand the stream to a client that decodes Brotli itself. Tables with an
  // index of their own override this walk through every entry.
  virtual std::optional<std::span<const std::uint8_t>> stored(std::string_view key) const {
    for (const AssetEntry& entry : list_entries()) {
      if (entry.key == key) return entry.bytes;
    }
    return std::nullopt;
  }
};

}  // namespace shell
