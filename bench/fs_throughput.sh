#!/usr/bin/env bash
# Builds the benchmarks (Release) and measures whole-file reads and writes from a page through the
# fs plug-in beside cat and dd, on a private Xvfb display: a MEGABYTES file (default 100), the best
# of ROUNDS (default 3).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
make bench >/dev/null
exec tools/with-xvfb.sh build-bench/bench/fs_throughput "${MEGABYTES:-100}" "${ROUNDS:-3}"
