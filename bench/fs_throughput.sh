#!/usr/bin/env bash
# Builds the benchmarks (Release) and measures whole-file reads and writes from a page through the
# fs plug-in, on a private Xvfb display, beside floors the benchmark measures itself in the same run
# (a fresh buffer on huge pages read from the cached file, or written to a new file with an fsync,
# plainly and as an atomic replace) and prints the ratios to them; cat and dd are printed as
# context, not as floors. A MEGABYTES file (default 100), the best of ROUNDS (default 3).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
make bench >/dev/null
exec tools/with-xvfb.sh build-bench/bench/fs_throughput "${MEGABYTES:-100}" "${ROUNDS:-3}"
