// Serving files from the embedded asset table against decoding the same Brotli streams plainly,
// and the cost of a key that is not in the table.

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <string>
#include <vector>

#include "src/context/asset_table.h"
#include "src/context/embedded_assets.h"

namespace {

const pelsor::EmbeddedAssets& assets() {
  static const pelsor::EmbeddedAssets a(pelsor::k_embedded_asset_table);
  return a;
}

const std::vector<std::size_t>& inflated_sizes() {
  static const std::vector<std::size_t> sizes = [] {
    std::vector<std::size_t> s;
    for (const auto& e : assets().list_entries()) s.push_back(assets().look_up(e.key).value().size());
    return s;
  }();
  return sizes;
}

std::size_t total_inflated() {
  std::size_t total = 0;
  for (auto s : inflated_sizes()) total += s;
  return total;
}

// Every file of the bundle through look_up: hash, compare, inflate into a new buffer.
void look_up_every_file(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& entry : assets().list_entries()) {
      auto bytes = assets().look_up(entry.key);
      benchmark::DoNotOptimize(bytes->data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_inflated()));
  state.counters["files"] = static_cast<double>(assets().list_entries().size());
}

// The same streams decoded in one call into a new buffer of the known inflated size: the least a
// server that keeps Brotli files has to do.
void plain_brotli_decode(benchmark::State& state) {
  const auto entries = assets().list_entries();
  const auto& sizes = inflated_sizes();
  for (auto _ : state) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::vector<std::uint8_t> out(sizes[i]);
      std::size_t size = out.size();
      if (BrotliDecoderDecompress(entries[i].bytes.size(), entries[i].bytes.data(), &size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS) {
        state.SkipWithError("a stored stream did not decode");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_inflated()));
}

// Keys shaped like the bundle's own but absent.
void look_up_missing_key(benchmark::State& state) {
  std::vector<std::string> keys;
  for (int i = 0; i < 64; ++i) keys.push_back("/assets/chunk-" + std::to_string(i * 7919) + "-4f3a9c1e.js");
  std::size_t i = 0;
  for (auto _ : state) {
    auto bytes = assets().look_up(keys[i++ & 63]);
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(look_up_every_file)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(plain_brotli_decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(look_up_missing_key);

}  // namespace

BENCHMARK_MAIN();
