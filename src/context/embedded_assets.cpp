/*
 * Serves the assets held in a static table and decompresses them on demand. inflate_brotli runs
 * one Brotli decoder, passing it fixed-size input slices and draining its output through a stack
 * buffer of the same size. look_up finds a key's stored bytes and hands them to inflate_brotli.
 * page_script_hashes pairs the table-wide script hashes with those of one page.
 */
#include "src/context/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "shell/core/base/fatal.h"

namespace pelsor {

namespace {

// Size of each input slice handed to the decoder, and of the stack buffer its output is drained
// through.
constexpr std::size_t k_window = 4096;

// The decoder's own allocations fail the same way as every other allocation of the program.
void* decoder_alloc(void*, std::size_t size) {
  void* p = std::malloc(size);
  // A null from malloc is reported with the requested size rather than handed back to the decoder.
  if (p == nullptr) shell::allocation_failed(size);
  return p;
}
void decoder_free(void*, void* p) { std::free(p); }

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> inflate_brotli(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(decoder_alloc, decoder_free, nullptr));
  if (!decoder) shell::allocation_failed(sizeof(void*));

  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::uint8_t window[k_window];
  std::size_t consumed = 0;
  const std::uint8_t* next_in = nullptr;
  std::size_t available_in = 0;
  for (;;) {
    // A new slice is taken only once the decoder has used up the previous one. For example, a
    // 10000-byte stream goes in as slices of 4096, 4096 and 1808 bytes.
    if (available_in == 0 && consumed < stream.size()) {
      next_in = stream.data() + consumed;
      available_in = std::min(k_window, stream.size() - consumed);
      consumed += available_in;
    }
    std::uint8_t* next_out = window;
    std::size_t available_out = k_window;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Whatever this pass wrote is kept before the result is examined, so the last output is
    // already appended when SUCCESS returns.
    out.insert(out.end(), window, next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS: return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The decoder wants more input, but every byte has already been handed over and used, so
        // the stream ended early.
        if (available_in == 0 && consumed == stream.size()) return std::nullopt;
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
      case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::look_up(std::string_view key) const {
  const shell::AssetEntry* entry = assets_.find(key);
  if (entry == nullptr) return std::nullopt;
  // A key that is present but whose bytes fail to decode also yields nullopt.
  return inflate_brotli(entry->bytes);
}

shell::CspHashes EmbeddedAssets::page_script_hashes(std::string_view page_key) const {
  const PageHashes* page = page_hashes_.find(page_key);
  // The table-wide hashes come first. An unknown page adds an empty span rather than failing.
  return {script_hashes_, page != nullptr ? page->hashes : std::span<const shell::CspHash>{}};
}

}  // namespace pelsor
