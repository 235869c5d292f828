#!/usr/bin/env bash
# Runs every fuzz target of a fuzzing build for the given number of seconds each, starting from
# its committed seeds (tests/fuzz/corpus/<target>/) and the inputs it found in earlier runs.
# Up to `jobs` targets run at once. Fails when any target finds a crash, a leak, a sanitizer
# report or a hang.
set -euo pipefail
build=$1
seconds=$2
# A fixed seed (third argument) makes a short run repeat the same inputs, as a check should;
# without one (0) each run explores anew.
seed=${3:-0}
jobs=${4:-1}
root=$(cd "$(dirname "$0")/.." && pwd)

# Runs one target; its verdict goes to standard error, the whole log to its log file.
run_target() {
  local binary=$1
  local target work artifacts log runs
  target=$(basename "$binary")
  work="$build/fuzz-work/$target"     # new inputs go here, never into the committed seeds
  artifacts="$build/fuzz-artifacts/$target"
  log="$build/fuzz-logs/$target.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  # Each target has its corpus to itself: nothing to reread from it while the run goes on.
  if ! "$binary" -max_total_time="$seconds" -seed="$seed" -rss_limit_mb=2048 -timeout=60 \
      -reload=0 -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$work" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$target: FAILED; the input is in $artifacts/, the whole log in $log" >&2
    return 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$target: ${runs:-?} inputs in ${seconds}s, no faults; $(ls "$work" | wc -l) found inputs kept in $work"
}

failed=0
running=0
for binary in "$build"/fuzz/fuzz_*; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$binary" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
