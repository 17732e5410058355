#pragma once

// Bytes held in a file instead of this process's memory. A large answer (a whole file a page reads,
// held in that file) or body (the bytes a page writes, held in a memory file) passes between the
// layers as its file: the bytes are read once where they go (the kernel copies a body from its
// memory file into the disk's file), and no buffer of this process holds them on the way.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "shell/core/runtime/file.h"

namespace shell {

// The first `size()` bytes of an open file, a memory file as a rule. Copies share the descriptor;
// every read names its offset, so that none moves another's place. Whoever hands one on writes to
// the file no more; a file that is shorter than `size()` when it is read fails the read with
// k_bytes_cut_short rather than give fewer bytes.
class FileBytes {
 public:
  FileBytes(Fd file, std::size_t size) : file_(std::make_shared<const Fd>(std::move(file))), size_(size) {}

  const Fd& file() const { return *file_; }
  std::size_t size() const { return size_; }

 private:
  std::shared_ptr<const Fd> file_;
  std::size_t size_ = 0;
};

// Text of bytes whose file ended before their length.
inline constexpr std::string_view k_bytes_cut_short = "the bytes ended before their length";

// A new memory file (readable and writable, closed on exec, sealable), empty.
FileResult<Fd> make_memory_file();

// A memory file holding `bytes`, sealed: nobody can write to it, shorten it or grow it any more,
// so that whoever gets it may map it without a read past its end.
FileResult<Fd> sealed_memory_file(std::span<const std::uint8_t> bytes);

// The same, as bytes held in that file.
FileResult<FileBytes> memory_file_of(std::span<const std::uint8_t> bytes);

// The bytes read into memory (a buffer on huge pages where it is large).
FileResult<std::vector<std::uint8_t>> read_bytes(const FileBytes& bytes);

// Writes the bytes to `to` from its position, copied by the kernel where it can.
FileResult<void> write_all(const Fd& to, const FileBytes& bytes);

}  // namespace shell
