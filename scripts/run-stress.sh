#!/bin/bash
# The same run, the same answer: compares 2 x 4M reads of 150 bp under an address-space limit
# (ulimit -v, as batch schedulers set it) with the default memory budget, RUNS times in a row,
# and fails on the first run that does not agree with exactly the expected output. Then, GROWTH_RUNS
# times, two files of 8M empty reads with a budget far beyond a limit a little above what the
# tool takes to start, so that both loads find memory short at once and must write runs.
# Usage: scripts/run-stress.sh BUILD_DIR   (STRESS_RUNS, STRESS_LIMIT_KB, STRESS_READS,
#        STRESS_GROWTH_RUNS override)
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
tool=$build_dir/CanonicalCompare
generator=$build_dir/bench/generate_read_pair
runs=${STRESS_RUNS:-20}
limit_kb=${STRESS_LIMIT_KB:-1572864} # 1.5 GiB
reads=${STRESS_READS:-4000000}
growth_runs=${STRESS_GROWTH_RUNS:-200}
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

# The report of two loads of `1` reads each: their progress and the sort.
expect_progress() {
    : > "$expected"
    for file in 1 2; do
        for ((shown = 1; shown <= $1; shown += 1000000)); do
            printf '\r\rprocessed %d reads' "$shown" >> "$expected"
        done
        printf 'sorting the reads\n' >> "$expected"
    done
}

# Runs the tool under ulimit -v `2` (kB) with the arguments that follow; fails, naming run `1`,
# unless it agrees with exactly the expected report and leaves nothing in the temp dir.
expect_agreement() {
    local name=$1 limit=$2 status=0
    shift 2
    (ulimit -v "$limit" && exec "$tool" "$@" -T "$temp") 2> "$work/run.err" || status=$?
    if [ "$status" -ne 0 ] || ! cmp -s "$expected" "$work/run.err"; then
        echo "stress: $name under ulimit -v $limit failed with status $status:" >&2
        tail -c 2000 "$work/run.err" >&2
        exit 1
    fi
    if [ -n "$(ls -A "$temp")" ]; then
        echo "stress: $name left files in $temp" >&2
        exit 1
    fi
}

expect_progress "$reads"
for ((run = 1; run <= runs; run++)); do
    expect_agreement "run $run of $runs" "$limit_kb" -1 "$pair"_1.fq -2 "$pair"_2.fq
    echo "stress: run $run of $runs agreed" >&2
done
echo "stress: $runs runs of 2 x $reads reads under ulimit -v $limit_kb kB, all agreed" >&2

# The least limit, to 8 MiB, under which the tool compares two one-read files.
tiny=$work/tiny.fa
printf '>r\nACGT\n' > "$tiny"
low=8192
high=8388608
while ((high - low > 8192)); do
    middle=$(((low + high) / 2))
    if (ulimit -v "$middle" && exec "$tool" -1 "$tiny" -2 "$tiny") 2> /dev/null; then
        high=$middle
    else
        low=$middle
    fi
done
many=8000000
empty_a=$work/empty_reads.fa
empty_b=$work/empty_reads.fq
if [ ! -e "$work/empty_reads.done" ]; then
    awk -v n=$many 'BEGIN { for (i = 0; i < n; i++) print ">" }' > "$empty_a"
    awk -v n=$many 'BEGIN { for (i = 0; i < n; i++) printf "@\n\n+\n\n" }' > "$empty_b"
    touch "$work/empty_reads.done"
fi
expect_progress "$many"
headrooms=(32 64 128)
for ((run = 1; run <= growth_runs; run++)); do
    limit=$((high + ${headrooms[$((run % 3))]} * 1024))
    expect_agreement "growth run $run of $growth_runs" "$limit" \
        -1 "$empty_a" -2 "$empty_b" --memory 1T
done
echo "stress: $growth_runs runs of 2 x $many empty reads with --memory 1T under" \
    "$high kB + 32 to 128 MiB, all agreed" >&2
