#!/usr/bin/env bash
# Runs one fuzz target for FUZZ_SECONDS (else PELSOR_FUZZ_SECONDS, else 10) seconds, starting from
# the seed corpus and what earlier runs found. Ends non-zero when the target crashed, broke a
# property or hit a sanitizer report; the input that did it is left in WORK/artifacts/.
#   run-target.sh BINARY SEED-CORPUS WORK [DICTIONARY]
set -euo pipefail

binary=$1
seeds=$2
work=$3
seconds=${FUZZ_SECONDS:-${PELSOR_FUZZ_SECONDS:-10}}

# Reports name functions and lines only with the symbolizer of the compiler's own release.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-19/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
fi

mkdir -p "$work/corpus" "$work/artifacts"
options=(
  -max_total_time="$seconds"
  -timeout=10
  -rss_limit_mb=2048
  -print_final_stats=1
  -artifact_prefix="$work/artifacts/"
)
if [ -n "${4:-}" ]; then options+=(-dict="$4"); fi

exec "$binary" "${options[@]}" "$work/corpus" "$seeds"
