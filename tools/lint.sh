#!/usr/bin/env bash
# Checks the C and C++ sources of shell/, src/, tests/ and bench/ against .clang-format and
# .clang-tidy without changing any file, and fails when either finds something.
#
#   tools/lint.sh [--format | --tidy] [BUILD_DIR]
#
# BUILD_DIR (default build-test) holds the compile_commands.json that clang-tidy needs; a configured
# test build has it. Translation units that the build does not compile (the fuzz targets, built by
# another compiler in a folder of their own) are checked for their format only.
#
# clang-tidy comes from LLVM 19: clang 14's tools take neither -std=c++23 nor libstdc++ 12's
# std::expected. CLANG_FORMAT, CLANG_TIDY and LINT_JOBS override the tools and the parallelism.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

run_format=1
run_tidy=1
case "${1:-}" in
  --format) run_tidy=0; shift ;;
  --tidy) run_format=0; shift ;;
esac
build_dir=${1:-build-test}
clang_format=${CLANG_FORMAT:-clang-format-14}
clang_tidy=${CLANG_TIDY:-clang-tidy-19}
jobs=${LINT_JOBS:-$(nproc)}
folders=(shell src tests bench)
failed=0

# Tracked files and new ones not yet added, without what .gitignore leaves out.
mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- "${folders[@]}" |
                         grep -E '\.(c|cc|cpp|h|hpp)$' | sort -u)

if [ "$run_format" = 1 ]; then
  command -v "$clang_format" >/dev/null || { echo "lint: $clang_format is missing (make deps)" >&2; exit 2; }
  # One line per file whose format differs: the file and how many lines would change.
  unformatted=$(printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} sh -c '
    changed=$("$0" --style=file "$1" | diff "$1" - | grep -c "^<")
    [ "$changed" -eq 0 ] || echo "$1 ($changed lines)"' "$clang_format" {} | sort)
  if [ -n "$unformatted" ]; then
    echo "$unformatted"
    echo "lint: clang-format would change $(printf '%s\n' "$unformatted" | wc -l) of ${#sources[@]} files" \
         "($clang_format -i FILE shows how)"
    failed=1
  else
    echo "lint: clang-format: ${#sources[@]} files as they should be"
  fi
fi

if [ "$run_tidy" = 1 ]; then
  command -v "$clang_tidy" >/dev/null || { echo "lint: $clang_tidy is missing (make deps)" >&2; exit 2; }
  if [ ! -f "$build_dir/compile_commands.json" ]; then
    echo "lint: $build_dir/compile_commands.json is missing: configure the test build first" >&2
    exit 2
  fi
  filter="^$root/($(IFS='|'; echo "${folders[*]}"))/"
  # CMake writes each unit's absolute path on a line of its own.
  mapfile -t units < <(grep -oE '"file": "[^"]+"' "$build_dir/compile_commands.json" | cut -d'"' -f4 |
                         grep -E "$filter" | sort -u)
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  # Each unit on its own; a finding (every check is an error here) fails that unit's run.
  set +e
  printf '%s\n' "${units[@]}" | xargs -P "$jobs" -I{} "$clang_tidy" -p "$build_dir" --quiet \
    --header-filter="$filter" {} >"$log" 2>/dev/null
  tidy_status=$?
  set -e
  # A header's finding is reported by every unit that includes it: count each once.
  findings=$(grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): .* \[[^]]+\]$' "$log" | sort -u || true)
  if [ -n "$findings" ] || [ "$tidy_status" -ne 0 ]; then
    [ -n "$findings" ] && echo "$findings"
    echo "lint: clang-tidy findings per check:"
    printf '%s\n' "$findings" | grep -oE '\[[^]]+\]$' | sed 's/,-warnings-as-errors//' | sort | uniq -c |
      sort -rn || true
    [ -z "$findings" ] && { echo "lint: clang-tidy failed:"; tail -n 40 "$log"; }
    failed=1
  else
    echo "lint: clang-tidy: ${#units[@]} translation units without a finding"
  fi
fi

exit "$failed"
