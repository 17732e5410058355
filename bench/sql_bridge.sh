#!/usr/bin/env bash
# Builds the benchmarks (Release), fetches sql.js from the npm registry into build-bench/sqljs, and
# compares page script's SQL through the bridge with sql.js in the same page and with the C API:
# ROWS one-row INSERTs in a transaction and one SELECT of ROWS rows (default 10000), best of ROUNDS.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
make bench >/dev/null
sqljs=build-bench/sqljs
if [ ! -f "$sqljs/package/dist/sql-wasm.wasm" ]; then
  mkdir -p "$sqljs"
  (cd "$sqljs" && npm pack "sql.js@${SQLJS_VERSION:-1.17.0}" --silent >/dev/null && tar xzf sql.js-*.tgz package/dist/sql-wasm.js package/dist/sql-wasm.wasm)
fi
# The plug-in makes its data folder even for a memory database: keep it out of the user's.
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
XDG_DATA_HOME="$data" tools/with-xvfb.sh build-bench/bench/sql_bridge "$sqljs/package/dist" "${ROWS:-10000}" "${ROUNDS:-5}"
