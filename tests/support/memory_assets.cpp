/*
 * Holds test assets as Brotli streams in memory and inflates one on each look-up. The map from key
 * to stream owns the bytes. index() rebuilds the entry list that points into those strings, so it
 * must run after streams_ is filled, as both the constructor and from_streams do. stored() returns
 * the compressed bytes and look_up() the inflated ones; each gives nullopt for an unknown key.
 */
#include "tests/support/memory_assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <memory>
#include <stdexcept>

namespace pelsor::testing {

std::string brotli_compress(std::string_view bytes, int quality) {
  // The buffer is sized to the encoder's worst-case bound, so one-shot compression never runs out
  // of room. The size argument goes in as the capacity and comes back as the actual length, which
  // resize then trims to.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::optional<std::string> brotli_decompress(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t available_in = stream.size();
  std::uint8_t buffer[4096];
  // Each pass decodes at most 4096 bytes into the buffer. NEEDS_MORE_OUTPUT loops again, while any
  // other result short of SUCCESS gives nullopt. That includes needing more input, which is what a
  // stream that is cut short produces.
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

MemoryAssets::MemoryAssets(const std::map<std::string, std::string>& files, int quality) {
  for (const auto& [key, bytes] : files) streams_.emplace(key, brotli_compress(bytes, quality));
  index();
}

void MemoryAssets::index() {
  entries_.clear();
  for (const auto& [key, stream] : streams_) {
    entries_.push_back({key, {reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()}});
  }
}

MemoryAssets MemoryAssets::from_streams(std::map<std::string, std::string> streams) {
  MemoryAssets assets;
  for (auto& [key, stream] : streams) assets.streams_.emplace(key, std::move(stream));
  assets.index();
  return assets;
}

std::optional<std::vector<std::uint8_t>> MemoryAssets::look_up(std::string_view key) const {
  auto stream = stored(key);
  if (!stream) return std::nullopt;
  auto bytes = brotli_decompress({reinterpret_cast<const char*>(stream->data()), stream->size()});
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<std::span<const std::uint8_t>> MemoryAssets::stored(std::string_view key) const {
  auto it = streams_.find(key);
  if (it == streams_.end()) return std::nullopt;
  return std::span(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size());
}

}  // namespace pelsor::testing
