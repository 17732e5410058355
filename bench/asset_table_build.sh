#!/usr/bin/env bash
# Generates a web bundle the size of the real one (550 files, about 150 MB: two thirds already
# compressed data, one third script and text), times the asset-table build step on it, then runs
# asset_lookup_bench over the table built from it.
#
#   bench/asset_table_build.sh [WORK_DIR]
#
# WORK_DIR (default: a new temporary folder, removed at the end) receives the bundle and a Release
# build configured with PELSOR_BENCH=ON and PELSOR_WEB_DIST pointing at the bundle.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
  work=$1
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
dist=$work/dist
build=$work/build

echo "== generating the bundle in $dist"
rm -rf "$dist"
mkdir -p "$dist/assets" "$dist/kit/full" "$dist/kit/lean" "$dist/images"

# A word-salad script corpus; each text file is a slice of it with its own header, so that files
# differ but compress about as well as minified scripts do.
corpus=$work/corpus.txt
awk 'BEGIN {
  srand(3557)
  n = split("function return const let var this if else for while import export default from class new true false null undefined value name items state props render async await document window fetch then catch error length push map filter reduce Object Array String Promise JSON parse stringify", w, " ")
  for (i = 0; i < 500000; i++) {
    r = rand()
    printf "%s%s", w[int(rand() * n) + 1], (r < 0.08 ? ";\n" : (r < 0.2 ? "(" : (r < 0.3 ? ")." : " ")))
  }
}' > "$corpus"
corpus_size=$(stat -c %s "$corpus")

text_file() {  # path size seed
  local offset=$(( ($3 * 104729) % (corpus_size - $2) ))
  { printf '/* %s */\n' "$1"; dd if="$corpus" iflag=skip_bytes,count_bytes skip="$offset" count="$2" status=none; } > "$dist/$1"
}
binary_file() {  # path size
  head -c "$2" /dev/urandom > "$dist/$1"
}

seed=1
printf '<!doctype html><title>bench</title><script src="/assets/index-00000000.js"></script>\n' > "$dist/index.html"
: > "$dist/assets/empty-00000000.css"
# 120 already-compressed files: 100 MB.
for i in $(seq 1 10); do binary_file "kit/full/module-$i.wasm.br" 6000000; done
for i in $(seq 1 30); do binary_file "kit/lean/part-$i.mem.gz" 1000000; done
for i in $(seq 1 80); do binary_file "images/picture-$i.png" 131072; done
# 428 scripts, maps and style sheets: 50 MB.
for i in $(seq 1 20); do text_file "kit/full/viewer-$i.js" 1500000 $((seed++)); done
for i in $(seq 1 108); do text_file "assets/chunk-$i-$(printf '%08x' $((i * 2654435761 % 4294967296))).js.map" 130000 $((seed++)); done
for i in $(seq 1 300); do text_file "assets/module-$i-$(printf '%08x' $((i * 40503)) ).js" 20000 $((seed++)); done
echo "   $(find "$dist" -type f | wc -l) files, $(du -sb "$dist" | cut -f1) bytes"

echo "== configuring $build"
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELSOR_BENCH=ON \
  -DPELSOR_WEB_DIST="$dist" > "$work/configure.log"
cmake --build "$build" --target asset-table > /dev/null

echo "== the build step alone ($(nproc) cores)"
/usr/bin/time -f "   %e s wall, %U s user, %M KiB peak" \
  "$build/tools/asset-table/asset-table" "$dist" "$work/timed_table" k_timed_table
echo "   $(stat -c %s "$work/timed_table.bin") bytes stored"

echo "== first build of the program with this bundle"
/usr/bin/time -f "   %e s wall" cmake --build "$build" --target pelsor asset_lookup_bench > "$work/build.log"
echo "== rebuild after one file changed (step, assembler, link)"
touch "$dist/index.html"
/usr/bin/time -f "   %e s wall" cmake --build "$build" --target pelsor > "$work/rebuild.log"
ls -l "$build/pelsor" | awk '{print "   program size: " $5 " bytes"}'

echo "== asset_lookup_bench"
"$build/bench/asset_lookup_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
