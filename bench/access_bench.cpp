// The access query the command bridge runs for every plug-in command, on the application's real
// tables: a granted key, a granted key from a page it is refused to, and a name with no key.

#include <benchmark/benchmark.h>

#include "shell/core/access/access.h"
#include "src/context/create_context.h"

namespace {

const shell::RuntimeAuthority& authority() {
  static const shell::Context context = pelsor::create_context();
  return context.runtime_authority;
}

void run(benchmark::State& state, const char* command, const shell::Origin& origin) {
  const auto& acl = authority();
  for (auto _ : state) {
    auto result = shell::check_access(acl, command, "main", "main", origin);
    benchmark::DoNotOptimize(result);
  }
}

void BM_AllowedKey(benchmark::State& state) {
  run(state, "plugin:window|title", shell::Origin::remote("http://localhost:41234"));
}
void BM_AllowedKeyFivePairs(benchmark::State& state) {
  run(state, "plugin:fs|mkdir", shell::Origin::remote("http://localhost:41234"));
}
void BM_AllowedKeyLocalPage(benchmark::State& state) { run(state, "plugin:window|title", shell::Origin::local()); }
void BM_RefusedKey(benchmark::State& state) {
  run(state, "plugin:window|title", shell::Origin::remote("https://localhost:41234"));
}
void BM_UnknownName(benchmark::State& state) {
  run(state, "plugin:window|close", shell::Origin::remote("http://localhost:41234"));
}

// What the bridge pays per command in all: splitting the caller's origin, then the query.
void BM_AllowedKeyWithOriginSplit(benchmark::State& state) {
  const auto& acl = authority();
  for (auto _ : state) {
    auto origin = shell::Origin::remote("http://localhost:41234");
    auto result = shell::check_access(acl, "plugin:window|title", "main", "main", origin);
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_AllowedKey);
BENCHMARK(BM_AllowedKeyFivePairs);
BENCHMARK(BM_AllowedKeyLocalPage);
BENCHMARK(BM_RefusedKey);
BENCHMARK(BM_UnknownName);
BENCHMARK(BM_AllowedKeyWithOriginSplit);

}  // namespace

BENCHMARK_MAIN();
