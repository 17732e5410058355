#pragma once

// A buffer kept between uses of one kind, so that work which fills a large buffer again and again
// (the rows of a select, the body of a request) writes into memory it has written before. On a
// virtual machine the first write to each page the system took back can cost far more than the
// writing itself, when the host took the page back too.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace shell {

class SpareBuffer {
 public:
  // A buffer whose capacity passed `most` bytes is not kept.
  explicit SpareBuffer(std::size_t most) : most_(most) {}

  SpareBuffer(const SpareBuffer&) = delete;
  SpareBuffer& operator=(const SpareBuffer&) = delete;

  // The kept buffer, empty but with its capacity; an empty one without capacity when none is kept
  // (another use holds it). Any thread.
  std::vector<std::uint8_t> take();
  // Keeps `buffer` for the next take(), unless it is larger than `most` or no larger than the one
  // kept already. Any thread.
  void give_back(std::vector<std::uint8_t> buffer);

 private:
  std::size_t most_;
  std::mutex mutex_;
  std::vector<std::uint8_t> kept_;
};

}  // namespace shell
