#!/bin/bash
# The same run, the same answer: compares 2 x 4M reads of 150 bp under an address-space limit
# (ulimit -v, as batch schedulers set it) with the default memory budget, RUNS times in a row,
# and fails on the first run that does not agree with exactly the expected output.
# Usage: scripts/run-stress.sh BUILD_DIR   (STRESS_RUNS, STRESS_LIMIT_KB, STRESS_READS override)
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
tool=$build_dir/CanonicalCompare
generator=$build_dir/bench/generate_read_pair
runs=${STRESS_RUNS:-20}
limit_kb=${STRESS_LIMIT_KB:-1572864} # 1.5 GiB
reads=${STRESS_READS:-4000000}
work=$build_dir/stress
temp=$work/temp

for needed in "$tool" "$generator"; do
    [ -x "$needed" ] || { echo "stress: $needed is missing; build first" >&2; exit 1; }
done
mkdir -p "$temp"
pair=$work/reads_N$reads
if [ ! -e "$pair.done" ]; then
    echo "stress: generating 2 x $reads reads of 150 bp" >&2
    "$generator" -n "$reads" -l 150 -s 1 -1 "$pair"_1.fq -2 "$pair"_2.fq
    touch "$pair.done"
fi

expected=$work/expected.err
: > "$expected"
for file in 1 2; do
    for ((shown = 1; shown <= reads; shown += 1000000)); do
        printf '\r\rprocessed %d reads' "$shown" >> "$expected"
    done
    printf 'sorting the reads\n' >> "$expected"
done

for ((run = 1; run <= runs; run++)); do
    status=0
    (ulimit -v "$limit_kb" && exec "$tool" -1 "$pair"_1.fq -2 "$pair"_2.fq -T "$temp") \
        2> "$work/run.err" || status=$?
    if [ "$status" -ne 0 ] || ! cmp -s "$expected" "$work/run.err"; then
        echo "stress: run $run of $runs under ulimit -v $limit_kb failed with status $status:" >&2
        tail -c 2000 "$work/run.err" >&2
        exit 1
    fi
    if [ -n "$(ls -A "$temp")" ]; then
        echo "stress: run $run left files in $temp" >&2
        exit 1
    fi
    echo "stress: run $run of $runs agreed" >&2
done
echo "stress: $runs runs of 2 x $reads reads under ulimit -v $limit_kb kB, all agreed" >&2
