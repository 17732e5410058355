#!/usr/bin/env bash
# Builds the benchmarks (Release) and measures page ↔ native message throughput on a private Xvfb
# display: JSON_MESSAGES 1 KB JSON messages (default 20000) and BYTE_MESSAGES 16 MB byte messages
# (default 16) each way, beside the engine's own means. Every receiver checks the count, total length
# and hash of what arrived; a ratio is printed only to a peer that delivered all of it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
make bench >/dev/null
exec tools/with-xvfb.sh build-bench/bench/channel_throughput "${JSON_MESSAGES:-20000}" "${BYTE_MESSAGES:-16}"
