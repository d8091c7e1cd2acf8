#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time, at most JOBS at once, and fails
# when any target crashes, leaks, trips a sanitizer, breaks a property or hangs.
#   scripts/fuzz.sh BUILD_DIR SECONDS [JOBS] [TARGET...]
# Each target starts from its committed seeds (fuzz/corpus/<name>/) and its known crashers
# (fuzz/regressions/<name>/), adds what it finds to BUILD_DIR/fuzz-corpus/<name>/, writes its
# output to BUILD_DIR/fuzz-logs/<name>.log and any crashing input to BUILD_DIR/fuzz-artifacts/.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-1}
shift $(( $# < 3 ? $# : 3 ))
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for file in "$source_dir"/fuzz/*_fuzz.cpp; do
    name=$(basename "$file" .cpp)
    targets+=("${name%_fuzz}")
  done
fi
mkdir -p "$build/fuzz-logs" "$build/fuzz-artifacts"

run_one() {
  local name=$1
  local inputs=("$build/fuzz-corpus/$name" "$source_dir/fuzz/corpus/$name")
  [ -d "$source_dir/fuzz/regressions/$name" ] && inputs+=("$source_dir/fuzz/regressions/$name")
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$build/fuzz-artifacts/$name-")
  [ -f "$source_dir/fuzz/$name.dict" ] && options+=(-dict="$source_dir/fuzz/$name.dict")
  mkdir -p "$build/fuzz-corpus/$name"
  local log="$build/fuzz-logs/$name.log"
  if "$build/${name}_fuzz" "${options[@]}" "${inputs[@]}" >"$log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    printf 'fuzz %-16s ok      %s runs in %s s\n' "$name" "${runs:-?}" "$seconds"
    return 0
  fi
  printf 'fuzz %-16s FAILED  (whole output: %s)\n' "$name" "$log"
  grep -E '^(==[0-9]+==ERROR|SUMMARY|property broken|.*runtime error|artifact_prefix|Test unit written)' \
      "$log" | head -20 | sed 's/^/    /'
  return 1
}

failed=0
running=0
for name in "${targets[@]}"; do
  if [ ! -x "$build/${name}_fuzz" ]; then
    echo "fuzz $name: no executable $build/${name}_fuzz (is this a HALVIX_FUZZ build?)" >&2
    exit 2
  fi
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
