#!/usr/bin/env bash
# Times CanonicalCompare against what users run today for the same question, on generated pairs of
# read files, and writes RESULTS.md and scaling.png beside this script. `make bench` builds
# Release and then runs it.
#
# Usage: bench/run_bench.sh [BUILD_DIR]          (default: build)
# Environment:
#   BENCH_QUICK=1       small files and 3 rounds, output under bench/work/quick/ so that the
#                       committed results stay; checks the harness in well under a minute
#   BENCH_RUNS=R        timed rounds per scenario (default 5; quick 3)
#   BENCH_READS=N       reads per file of the plain and gzip scenarios (default 1000000)
#   BENCH_SIZES="N..."  reads per file of the scaling series (default 0.25M to 4M)
#   BENCH_LENGTH=L      read length (default 150)
#   BENCH_TOOL=PATH     the executable to time (default BUILD_DIR/CanonicalCompare)
#
# How it times: hyperfine runs all runs of one command back to back, so a slow phase of the
# machine would fall on one command only. This script runs rounds instead: every round runs each
# command once, and each round starts one command further on, so drift falls on all commands
# alike. One untimed round first puts the files in the page cache and checks every exit status.
# The wall time of a run is taken from bash's EPOCHREALTIME around GNU time, which gives its peak
# memory (max RSS; for the pipeline, that of its largest process). Reported: the median.
set -euo pipefail
export LC_ALL=C

bench_dir=$(cd "$(dirname "$0")" && pwd)
root_dir=$(dirname "$bench_dir")
build_dir=$(cd "${1:-$root_dir/build}" && pwd)
tool=${BENCH_TOOL:-$build_dir/CanonicalCompare}
generator=$build_dir/bench/generate_read_pair
pipeline=$bench_dir/pipeline_compare.sh
length=${BENCH_LENGTH:-150}
seed=1
changed_reads=1

if [ "${BENCH_QUICK:-0}" = 1 ]; then
    runs=${BENCH_RUNS:-3}
    reads=${BENCH_READS:-20000}
    sizes=${BENCH_SIZES:-"5000 10000 20000 40000"}
    out_dir=$bench_dir/work/quick
    run_dir=$out_dir
else
    runs=${BENCH_RUNS:-5}
    reads=${BENCH_READS:-1000000}
    sizes=${BENCH_SIZES:-"250000 500000 1000000 2000000 4000000"}
    out_dir=$bench_dir
    run_dir=$bench_dir/work/run
fi
data_dir=$bench_dir/work/data
times=$run_dir/times.tsv
log=$run_dir/stderr.log
commands=(CanonicalCompare "seqkit sum" pipeline cat)

say() { echo "run_bench: $*" >&2; }
die() {
    say "$*"
    exit 1
}

for needed in "$tool" "$generator"; do
    [ -x "$needed" ] || die "$needed is missing: build first (make bench does)"
done
for needed in seqkit /usr/bin/time paste awk sort md5sum gnuplot; do
    command -v "$needed" > /dev/null || die "$needed is missing: run scripts/install-deps.sh --bench"
done
if command -v pigz > /dev/null; then
    gzip6=(pigz -6 -p "$(nproc)" -c)
else
    gzip6=(gzip -6 -c)
fi

mkdir -p "$data_dir" "$run_dir" "$out_dir"
: > "$times"
: > "$log"

# Files are kept between runs: the generator is deterministic, so a directory named by its
# parameters always holds the same files (until the generator changes: then delete bench/work/).
pair_dir() { echo "$data_dir/fastq_L${length}_s${seed}_N$1"; }

generate_pair() {
    local n=$1 dir
    dir=$(pair_dir "$n")
    [ -e "$dir/done" ] && return
    say "generating 2 x $n reads"
    mkdir -p "$dir"
    "$generator" -n "$n" -l "$length" -s "$seed" -1 "$dir/reads_1.fq" -2 "$dir/reads_2.fq"
    touch "$dir/done"
}

# The changed pair shares its first file with the plain pair, which the same seed reproduces.
generate_changed() {
    local dir
    dir=$(pair_dir "$1")
    [ -e "$dir/changed_done" ] && return
    "$generator" -n "$1" -l "$length" -s "$seed" -k "$changed_reads" \
        -1 "$dir/changed_1.fq" -2 "$dir/changed_2.fq"
    cmp -s "$dir/reads_1.fq" "$dir/changed_1.fq" || die "the generator is not deterministic"
    rm "$dir/changed_1.fq"
    touch "$dir/changed_done"
}

compress_pair() {
    local dir
    dir=$(pair_dir "$1")
    [ -e "$dir/gzip_done" ] && return
    say "compressing 2 x $1 reads with ${gzip6[*]}"
    "${gzip6[@]}" "$dir/reads_1.fq" > "$dir/reads_1.fq.gz"
    "${gzip6[@]}" "$dir/reads_2.fq" > "$dir/reads_2.fq.gz"
    touch "$dir/gzip_done"
}

command_line() {
    case $1 in
    CanonicalCompare) printf '%q -1 %q -2 %q' "$tool" "$2" "$3" ;;
    "seqkit sum") printf 'seqkit sum -j 2 %q %q' "$2" "$3" ;;
    pipeline) printf '%q %q %q' "$pipeline" "$2" "$3" ;;
    cat) printf 'cat %q %q' "$2" "$3" ;;
    esac
}

# Sets seconds and rss (max RSS in KiB) for one run; no subshell, so that die ends the script.
# Every command goes through `bash -c`, which execs a lone command, so all carry the same start-up
# cost.
measure() {
    local line start end
    line=$(command_line "$@")
    echo "== $line" >> "$log"
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$run_dir/rss" bash -c "$line" > /dev/null 2>> "$log" ||
        die "'$line' failed (see $log)"
    end=$EPOCHREALTIME
    seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    rss=$(tail -n 1 "$run_dir/rss")
}

run_scenario() {
    local scenario=$1 a=$2 b=$3 round i command seconds rss
    say "timing $scenario: 1 warm-up and $runs timed rounds"
    for command in "${commands[@]}"; do
        measure "$command" "$a" "$b"
    done
    for ((round = 0; round < runs; round++)); do
        for ((i = 0; i < ${#commands[@]}; i++)); do
            command=${commands[(round + i) % ${#commands[@]}]}
            measure "$command" "$a" "$b"
            printf '%s\t%s\t%s\t%s\t%s\n' "$scenario" "$round" "$command" "$seconds" "$rss" >> "$times"
        done
    done
}

# stat_of SCENARIO COMMAND COLUMN WHAT: WHAT is median, min or max of the column (4 time, 5 rss).
stat_of() {
    awk -F'\t' -v s="$1" -v c="$2" -v col="$3" '$1 == s && $3 == c { print $col }' "$times" |
        sort -g | awk -v what="$4" '
            { v[NR] = $1 }
            END {
                if (what == "min") print v[1]
                else if (what == "max") print v[NR]
                else if (NR % 2) print v[(NR + 1) / 2]
                else print (v[NR / 2] + v[NR / 2 + 1]) / 2
            }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
rss_per_sequence_byte() { awk -v k="$1" -v n="$2" -v l="$length" 'BEGIN { printf "%.2f", k * 1024 / (n * l * 2) }'; }
millions() { awk -v n="$1" 'BEGIN { printf "%gM", n / 1e6 }'; }

expect_status() {
    local expected=$1 what=$2 status=0
    shift 2
    "$@" > /dev/null 2>> "$log" || status=$?
    [ "$status" = "$expected" ] || die "check failed: $what (exit $status, expected $expected; see $log)"
    say "check passed: $what"
}

# --- data -----------------------------------------------------------------------------------
plain_sizes=$(printf '%s\n' $sizes "$reads" | sort -n -u)
for n in $plain_sizes; do
    generate_pair "$n"
done
generate_changed "$reads"
compress_pair "$reads"
main_dir=$(pair_dir "$reads")

# --- checks: the pair meant to agree does, the pair with a substituted base does not ----------
expect_status 0 "CanonicalCompare finds the shuffled pair equal" \
    "$tool" -1 "$main_dir/reads_1.fq" -2 "$main_dir/reads_2.fq"
expect_status 1 "CanonicalCompare finds the pair with $changed_reads changed read(s) different" \
    "$tool" -1 "$main_dir/reads_1.fq" -2 "$main_dir/changed_2.fq"
expect_status 0 "CanonicalCompare finds the gzip pair equal" \
    "$tool" -1 "$main_dir/reads_1.fq.gz" -2 "$main_dir/reads_2.fq.gz"
expect_status 0 "the pipeline finds the shuffled pair equal" \
    "$pipeline" "$main_dir/reads_1.fq" "$main_dir/reads_2.fq"
expect_status 1 "the pipeline finds the pair with $changed_reads changed read(s) different" \
    "$pipeline" "$main_dir/reads_1.fq" "$main_dir/changed_2.fq"
sum_digests=$(seqkit sum -j 2 "$main_dir/reads_1.fq" "$main_dir/reads_2.fq" | cut -f 1 | sort -u | wc -l)
if [ "$sum_digests" = 1 ]; then sum_verdict="equal"; else sum_verdict="different"; fi

# --- timing ---------------------------------------------------------------------------------
for n in $plain_sizes; do
    dir=$(pair_dir "$n")
    run_scenario "plain_$n" "$dir/reads_1.fq" "$dir/reads_2.fq"
done
run_scenario "gzip_$reads" "$main_dir/reads_1.fq.gz" "$main_dir/reads_2.fq.gz"

# --- report ---------------------------------------------------------------------------------
plot_data=$run_dir/scaling.dat
{
    printf 'reads'
    printf '\t"%s"' "${commands[@]}"
    printf '\n'
    for n in $sizes; do
        printf '%s' "$n"
        for command in "${commands[@]}"; do
            printf '\t%s' "$(stat_of "plain_$n" "$command" 4 median)"
        done
        printf '\n'
    done
} > "$plot_data"

gnuplot <<EOF
set terminal pngcairo size 900,600 font ",11"
set output "$out_dir/scaling.png"
set title "Time against reads per file (2 files, ${length} bp, plain FASTQ; median of $runs)"
set xlabel "reads per file"
set ylabel "wall time (s)"
set logscale xy
set format x "%.0s%c"
set xtics ($(echo $sizes | tr ' ' ','))
set autoscale xfix
set offsets graph 0.05, graph 0.05
set key top left
set grid
plot for [i=2:5] "$plot_data" using 1:i with linespoints linewidth 2 pointtype 7 title columnheader(i)
EOF

summary_row() {
    local scenario=$1 n=$2 label=$3 cc sum pipe floor rss
    cc=$(stat_of "$scenario" CanonicalCompare 4 median)
    sum=$(stat_of "$scenario" "seqkit sum" 4 median)
    pipe=$(stat_of "$scenario" pipeline 4 median)
    floor=$(stat_of "$scenario" cat 4 median)
    rss=$(stat_of "$scenario" CanonicalCompare 5 max)
    printf '| %s | %.2f | %.2f | %.2f | %.2f | %s | %s | %s | %s |\n' "$label" "$cc" "$sum" "$pipe" \
        "$floor" "$(ratio "$cc" "$sum")" "$(ratio "$pipe" "$cc")" "$(mib "$rss")" \
        "$(rss_per_sequence_byte "$rss" "$n")"
}

detail_table() {
    local scenario=$1 command
    echo "| command | median (s) | min – max (s) | peak RSS (MiB) |"
    echo "| --- | ---: | ---: | ---: |"
    for command in "${commands[@]}"; do
        printf '| %s | %.3f | %.3f – %.3f | %s |\n' "$command" "$(stat_of "$scenario" "$command" 4 median)" \
            "$(stat_of "$scenario" "$command" 4 min)" "$(stat_of "$scenario" "$command" 4 max)" \
            "$(mib "$(stat_of "$scenario" "$command" 5 max)")"
    done
}

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
memory=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
os=$(. /etc/os-release && echo "$PRETTY_NAME")
revision=$(git -C "$root_dir" rev-parse --short HEAD 2> /dev/null || echo unknown)
seqkit_version=$(seqkit version | awk '{ print $2 }')
m=$(millions "$reads")

{
    echo "# Benchmark results"
    echo
    echo "Written by \`bench/run_bench.sh\` (\`make bench\`); do not edit by hand."
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); source revision $revision (plus any uncommitted changes)"
    echo "- Machine: $cpu, $(nproc) cores (nproc), $memory memory, $os, Linux $(uname -r)"
    echo "- Tools: seqkit $seqkit_version, $(sort --version | head -n 1), mawk as awk, ${gzip6[0]} for compression"
    echo
    echo "## What is timed"
    echo
    echo "Both files of a pair hold the same $length bp reads from a random 10 Mbp genome, the second"
    echo "shuffled with about half of the reads reverse-complemented (\`generate_read_pair\`, seed $seed)."
    echo
    echo "1. CanonicalCompare: \`CanonicalCompare -1 A -2 B\`"
    echo "2. seqkit sum: \`seqkit sum -j 2 A B\`, the order-independent digest users reach for; it hashes"
    echo "   linear sequences single-stranded, so it is a speed reference only: on the shuffled pair its"
    echo "   two digests are **$sum_verdict**."
    echo "3. pipeline: \`bench/pipeline_compare.sh A B\`, the exact answer with stock tools: per file"
    echo "   \`seqkit seq -s\` and \`seqkit seq -s -r -p\` joined by \`paste\`, the smaller per line by \`awk\`,"
    echo "   \`LC_ALL=C sort\`, \`md5sum\`; then the two digests are compared."
    echo "4. cat: \`cat A B > /dev/null\`, the floor of reading the files."
    echo
    echo "Each scenario runs one untimed warm-up round (files are then in the page cache, so disk speed"
    echo "plays no part) and $runs timed rounds. A round runs each command once, starting one command"
    echo "further on than the round before, so that drift of the machine falls on all alike. Times are"
    echo "wall-clock medians of the $runs runs; peak RSS is the largest max RSS reported by GNU time"
    echo "(for the pipeline, that of its largest single process, \`sort\` or \`seqkit\`; its stages run"
    echo "at the same time, so together they hold more)."
    echo
    echo "Checks made before timing: CanonicalCompare and the pipeline find the shuffled pair equal"
    echo "(CanonicalCompare also its gzip version), and both find different the pair whose second file"
    echo "has $changed_reads read(s) with one base substituted."
    echo
    echo "## Summary"
    echo
    echo "Sequence bytes = reads × $length × 2 files. Ratios are of medians."
    echo
    echo "| scenario | CanonicalCompare (s) | seqkit sum (s) | pipeline (s) | cat (s) | CanonicalCompare / seqkit sum | pipeline / CanonicalCompare | CanonicalCompare peak RSS (MiB) | peak RSS / sequence bytes |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
    for n in $plain_sizes; do
        summary_row "plain_$n" "$n" "2 × $(millions "$n") reads, FASTQ"
    done
    summary_row "gzip_$reads" "$reads" "2 × $m reads, FASTQ, gzip -6"
    echo
    echo "## 2 × $m reads × $length bp, FASTQ"
    echo
    detail_table "plain_$reads"
    echo
    echo "## 2 × $m reads × $length bp, FASTQ, gzip level 6"
    echo
    detail_table "gzip_$reads"
    echo
    echo "## Scaling, plain FASTQ"
    echo
    echo "Median wall time (s) by reads per file:"
    echo
    printf '| reads per file |'
    printf ' %s |' "${commands[@]}"
    printf '\n| ---: |'
    printf ' ---: |%.0s' "${commands[@]}"
    printf '\n'
    for n in $sizes; do
        printf '| %s |' "$(millions "$n")"
        for command in "${commands[@]}"; do
            printf ' %.3f |' "$(stat_of "plain_$n" "$command" 4 median)"
        done
        printf '\n'
    done
    echo
    echo "![time against reads per file](scaling.png)"
} > "$out_dir/RESULTS.md"

say "wrote $out_dir/RESULTS.md and $out_dir/scaling.png (raw times: $times)"
