#!/usr/bin/env bash
# Builds the benchmarks (Release) and measures the command bridge's round trip from page script on
# a private Xvfb display: p50 and p99 over CALLS sequential calls (default 5000).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
make bench >/dev/null
exec tools/with-xvfb.sh build-bench/bench/bridge_round_trip "${CALLS:-5000}"
