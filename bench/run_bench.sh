#!/usr/bin/env bash
# Times CanonicalCompare against what users run today for the same question, on generated pairs of
# read files, and writes RESULTS.md and scaling.png beside this script, and the results table of
# the README. `make bench` builds Release and then runs it.
#
# Usage: bench/run_bench.sh [BUILD_DIR]          (default: build)
# Environment:
#   BENCH_QUICK=1       small files and few rounds, output under bench/work/quick/ so that the
#                       committed results stay; checks the harness in a minute or two
#   BENCH_ONLY="S..."   run only these scenarios (default: all of them, see `scenarios` below);
#                       output then goes to bench/work/only/, as a partial report must not replace
#                       the committed one
#   BENCH_DATA_ONLY=1   generate the files the chosen scenarios need, then stop
#   BENCH_RUNS=R        timed rounds per scenario (default 5; quick 3)
#   BENCH_LARGE_RUNS=R  timed rounds of the large scenarios (default 3; quick 2)
#   BENCH_PIPELINE_LARGE_RUNS=R  timed runs of the pipeline on the large pair (default 1)
#   BENCH_READS=N       reads per file of the 1M scenarios (default 1000000)
#   BENCH_SIZES="N..."  reads per file of the scaling series (default 0.25M to 4M)
#   BENCH_INMEM_READS=N reads per file of the in-memory, deep and amplicon scenarios (default 10M)
#   BENCH_LARGE_READS=N reads per file of the large scenarios (default 20M)
#   BENCH_CURVE_SIZES="N..."  reads per file of the curve under the memory budget (1M to 20M)
#   BENCH_MEMORY=SIZE   the budget of the large scenarios and the curve (default 1G; quick 16M)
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
listed_reads=1000
# Deep coverage: a genome the size of a small virus's. Amplicons: a panel of a few hundred.
deep_genome=30000
amplicons=300
amplicon_length=400
scenarios="scaling gzip inmem deep amplicon large large_gzip curve cores2 differences bam"

if [ "${BENCH_QUICK:-0}" = 1 ]; then
    runs=${BENCH_RUNS:-3}
    large_runs=${BENCH_LARGE_RUNS:-2}
    reads=${BENCH_READS:-20000}
    sizes=${BENCH_SIZES:-"5000 10000 20000 40000"}
    inmem_reads=${BENCH_INMEM_READS:-50000}
    large_reads=${BENCH_LARGE_READS:-200000}
    curve_sizes=${BENCH_CURVE_SIZES:-"20000 50000 100000 200000"}
    memory=${BENCH_MEMORY:-16M}
    out_dir=$bench_dir/work/quick
    run_dir=$out_dir
else
    runs=${BENCH_RUNS:-5}
    large_runs=${BENCH_LARGE_RUNS:-3}
    reads=${BENCH_READS:-1000000}
    sizes=${BENCH_SIZES:-"250000 500000 1000000 2000000 4000000"}
    inmem_reads=${BENCH_INMEM_READS:-10000000}
    large_reads=${BENCH_LARGE_READS:-20000000}
    curve_sizes=${BENCH_CURVE_SIZES:-"1000000 2000000 4000000 10000000 20000000"}
    memory=${BENCH_MEMORY:-1G}
    out_dir=$bench_dir
    run_dir=$bench_dir/work/run
fi
pipeline_large_runs=${BENCH_PIPELINE_LARGE_RUNS:-1}
only=${BENCH_ONLY:-$scenarios}
for scenario in $only; do
    [[ " $scenarios " == *" $scenario "* ]] || {
        echo "run_bench: unknown scenario '$scenario' in BENCH_ONLY (known: $scenarios)" >&2
        exit 1
    }
done
update_readme=1
if [ "${BENCH_QUICK:-0}" = 1 ]; then
    update_readme=0
fi
if [ -n "${BENCH_ONLY:-}" ]; then
    update_readme=0
    if [ "${BENCH_QUICK:-0}" != 1 ]; then
        out_dir=$bench_dir/work/only
        run_dir=$out_dir
    fi
fi
data_dir=$bench_dir/work/data
# Sorted runs of CanonicalCompare and the temporary files of the pipeline's sort.
export TMPDIR=$bench_dir/work/tmp
times=$run_dir/times.tsv
log=$run_dir/stderr.log

say() { echo "run_bench: $*" >&2; }
die() {
    say "$*"
    exit 1
}
wants() { [[ " $only " == *" $1 "* ]]; }

for needed in "$tool" "$generator"; do
    [ -x "$needed" ] || die "$needed is missing: build first (make bench does)"
done
for needed in seqkit /usr/bin/time paste awk sort md5sum gnuplot taskset samtools bamseqchksum; do
    command -v "$needed" > /dev/null || die "$needed is missing: run scripts/install-deps.sh --bench"
done
if command -v pigz > /dev/null; then
    gzip6=(pigz -6 -p "$(nproc)" -c)
else
    gzip6=(gzip -6 -c)
fi

mkdir -p "$data_dir" "$run_dir" "$out_dir" "$TMPDIR"
: > "$times"
: > "$log"

# --- data -----------------------------------------------------------------------------------
# Files are kept between runs: the generator is deterministic, so a directory named by its
# parameters always holds the same files (until the generator changes: then delete bench/work/).
pair_dir() {
    case $1 in
    plain) echo "$data_dir/fastq_L${length}_s${seed}_N$2" ;;
    deep) echo "$data_dir/genome${deep_genome}_L${length}_s${seed}_N$2" ;;
    amplicon) echo "$data_dir/amplicons${amplicons}x${amplicon_length}_L${length}_s${seed}_N$2" ;;
    esac
}

generator_options() {
    case $1 in
    plain) ;;
    deep) echo "-g $deep_genome" ;;
    amplicon) echo "-a $amplicons --amplicon-length $amplicon_length" ;;
    esac
}

generate_pair() {
    local kind=$1 n=$2 dir
    dir=$(pair_dir "$kind" "$n")
    [ -e "$dir/done" ] && return
    say "generating 2 x $n reads ($kind)"
    mkdir -p "$dir"
    # shellcheck disable=SC2046 # the options are words
    "$generator" -n "$n" -l "$length" -s "$seed" $(generator_options "$kind") \
        -1 "$dir/reads_1.fq" -2 "$dir/reads_2.fq"
    touch "$dir/done"
}

# A changed pair shares its first file with the plain pair, which the same seed reproduces.
generate_changed() {
    local n=$1 k=$2 dir
    dir=$(pair_dir plain "$n")
    [ -e "$dir/changed${k}_done" ] && return
    say "generating 2 x $n reads with $k changed"
    "$generator" -n "$n" -l "$length" -s "$seed" -k "$k" \
        -1 "$dir/changed${k}_1.fq" -2 "$dir/changed${k}_2.fq"
    cmp -s "$dir/reads_1.fq" "$dir/changed${k}_1.fq" || die "the generator is not deterministic"
    rm "$dir/changed${k}_1.fq"
    touch "$dir/changed${k}_done"
}

compress_pair() {
    local dir
    dir=$(pair_dir plain "$1")
    [ -e "$dir/gzip_done" ] && return
    say "compressing 2 x $1 reads with ${gzip6[*]}"
    "${gzip6[@]}" "$dir/reads_1.fq" > "$dir/reads_1.fq.gz"
    "${gzip6[@]}" "$dir/reads_2.fq" > "$dir/reads_2.fq.gz"
    touch "$dir/gzip_done"
}

# The unaligned BAM a sequencing centre would hand out for the second file.
import_bam() {
    local dir
    dir=$(pair_dir plain "$1")
    [ -e "$dir/bam_done" ] && return
    say "importing $1 reads into BAM with samtools import"
    samtools import -@ "$(nproc)" -0 "$dir/reads_2.fq" -o "$dir/reads_2.bam"
    touch "$dir/bam_done"
}

# Whatever a scenario needs is made before any timing, so that no generation runs between timed
# runs; the main pair (BENCH_READS) is always made, as the checks use it.
generate_pair plain "$reads"
generate_changed "$reads" "$changed_reads"
if wants scaling; then
    for n in $sizes; do generate_pair plain "$n"; done
fi
if wants gzip || wants bam; then compress_pair "$reads"; fi
if wants inmem; then generate_pair plain "$inmem_reads"; fi
if wants deep; then generate_pair deep "$inmem_reads"; fi
if wants amplicon; then generate_pair amplicon "$inmem_reads"; fi
if wants large || wants large_gzip; then generate_pair plain "$large_reads"; fi
if wants large_gzip; then compress_pair "$large_reads"; fi
if wants curve; then
    for n in $curve_sizes; do generate_pair plain "$n"; done
fi
if wants differences; then generate_changed "$reads" "$listed_reads"; fi
if wants bam; then import_bam "$reads"; fi
if [ "${BENCH_DATA_ONLY:-0}" = 1 ]; then
    say "data ready under $data_dir ($(du -sh "$data_dir" | cut -f 1))"
    exit 0
fi

# --- running --------------------------------------------------------------------------------
# A scenario is a list of commands: label, expected exit status, timed rounds, the command as the
# report shows it, and the command line run.
labels=()
expected=()
rounds=()
shown=()
lines=()
begin_scenario() {
    labels=()
    expected=()
    rounds=()
    shown=()
    lines=()
}
add_command() {
    labels+=("$1")
    expected+=("$2")
    rounds+=("$3")
    shown+=("$4")
    lines+=("$5")
}

q() { printf '%q ' "$@"; }

# Sets seconds and rss (max RSS in KiB) for one run; no subshell, so that die ends the script.
# Every command goes through `bash -c`, which execs a lone command, so all carry the same start-up
# cost.
measure() {
    local line=$1 want=$2 start end status=0
    echo "== $line" >> "$log"
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$run_dir/rss" bash -c "$line" > /dev/null 2>> "$log" || status=$?
    end=$EPOCHREALTIME
    [ "$status" = "$want" ] || die "'$line' exited with $status, expected $want (see $log)"
    seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    rss=$(tail -n 1 "$run_dir/rss")
}

# A command with a single timed run has no warm-up either: it is the slow pipeline on the large
# pair, whose files the other commands' warm-up has read.
run_scenario() {
    local scenario=$1 count=${#labels[@]} most=0 round i j seconds rss
    for ((i = 0; i < count; i++)); do
        if ((rounds[i] > most)); then most=${rounds[i]}; fi
    done
    say "timing $scenario: 1 warm-up and up to $most timed rounds"
    for ((i = 0; i < count; i++)); do
        if ((rounds[i] > 1)); then measure "${lines[i]}" "${expected[i]}"; fi
    done
    for ((round = 0; round < most; round++)); do
        for ((j = 0; j < count; j++)); do
            i=$(((round + j) % count))
            ((round < rounds[i])) || continue
            measure "${lines[i]}" "${expected[i]}"
            printf '%s\t%s\t%s\t%s\t%s\n' "$scenario" "$round" "${labels[i]}" "$seconds" "$rss" >> "$times"
        done
    done
    # What the report shows of the scenario's commands.
    for ((i = 0; i < count; i++)); do
        printf '%s\t%s\t%s\n' "$scenario" "${labels[i]}" "${shown[i]}" >> "$run_dir/commands.tsv"
    done
}
: > "$run_dir/commands.tsv"

# stat_of SCENARIO LABEL COLUMN WHAT: WHAT is median, min, max or count of the column (4 time,
# 5 rss).
stat_of() {
    awk -F'\t' -v s="$1" -v c="$2" -v col="$3" '$1 == s && $3 == c { print $col }' "$times" |
        sort -g | awk -v what="$4" '
            { v[NR] = $1 }
            END {
                if (what == "count") print NR
                else if (NR == 0) print "nan"
                else if (what == "min") print v[1]
                else if (what == "max") print v[NR]
                else if (NR % 2) print v[(NR + 1) / 2]
                else print (v[NR / 2] + v[NR / 2 + 1]) / 2
            }'
}
ran() { [ "$(stat_of "$1" "$2" 4 count)" != 0 ]; }

# These print nan for a figure of a command that did not run.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan" || b == "nan") print "nan"; else printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { if (k == "nan") print "nan"; else printf "%.0f", k / 1024 }'; }
rss_per_sequence_byte() {
    awk -v k="$1" -v n="$2" -v l="$length" 'BEGIN { if (k == "nan") print "nan"; else printf "%.2f", k * 1024 / (n * l * 2) }'
}
# Two decimals, or a dash for nan.
fixed() { awk -v v="$1" -v d="${2:-2}" 'BEGIN { if (v == "nan") print "–"; else printf "%.*f", d, v }'; }
millions() { awk -v n="$1" 'BEGIN { printf "%gM", n / 1e6 }'; }
# A size as --memory and sort -S take it (K, M, G, T: powers of 1024), in MiB.
size_mib() {
    awk -v s="$1" 'BEGIN {
        n = s + 0; u = toupper(substr(s, length(s)))
        f = (u == "K") ? 1 / 1024 : (u == "M") ? 1 : (u == "G") ? 1024 : (u == "T") ? 1048576 : 1 / 1048576
        printf "%.0f", n * f }'
}
# A budget well above what n reads of both files take in memory, so that no run is written.
roomy_budget() { awk -v n="$1" -v l="$length" 'BEGIN { printf "%.0fM", n * l * 2 * 4 / 1048576 + 256 }'; }

expect_status() {
    local want=$1 what=$2 status=0
    shift 2
    "$@" > /dev/null 2>> "$log" || status=$?
    [ "$status" = "$want" ] || die "check failed: $what (exit $status, expected $want; see $log)"
    say "check passed: $what"
}

cc_command() {
    add_command "$1" "$2" "$3" "\`CanonicalCompare $4\`" "$(q "$tool" "${@:5}")"
}
sum_command() {
    add_command "seqkit sum" 0 "$1" '`seqkit sum -j 2 A B`' "$(q seqkit sum -j 2 "$2" "$3")"
}
cat_command() {
    add_command cat 0 "$1" '`cat A B`' "$(q cat "$2" "$3")"
}

main_dir=$(pair_dir plain "$reads")
main_1=$main_dir/reads_1.fq
main_2=$main_dir/reads_2.fq

# --- checks: the pair meant to agree does, the pair with a substituted base does not ----------
expect_status 0 "CanonicalCompare finds the shuffled pair equal" "$tool" -1 "$main_1" -2 "$main_2"
expect_status 1 "CanonicalCompare finds the pair with $changed_reads changed read(s) different" \
    "$tool" -1 "$main_1" -2 "$main_dir/changed${changed_reads}_2.fq"
expect_status 1 "CanonicalCompare under --memory 1M finds the pair with $changed_reads changed read(s) different" \
    "$tool" --memory 1M -1 "$main_1" -2 "$main_dir/changed${changed_reads}_2.fq"
expect_status 0 "the pipeline finds the shuffled pair equal" "$pipeline" "$main_1" "$main_2"
expect_status 1 "the pipeline finds the pair with $changed_reads changed read(s) different" \
    "$pipeline" "$main_1" "$main_dir/changed${changed_reads}_2.fq"
sum_digests=$(seqkit sum -j 2 "$main_1" "$main_2" | cut -f 1 | sort -u | wc -l)
if [ "$sum_digests" = 1 ]; then sum_verdict="equal"; else sum_verdict="different"; fi

bam_note=""
if wants bam; then
    bam_status=0
    "$tool" -1 "$main_1" -2 "$main_dir/reads_2.bam" > /dev/null 2> "$run_dir/bam_check.log" || bam_status=$?
    cat "$run_dir/bam_check.log" >> "$log"
    if [ "$bam_status" = 0 ]; then
        say "check passed: CanonicalCompare finds FASTQ and its BAM equal"
    elif grep -q "Unsupported format" "$run_dir/bam_check.log"; then
        bam_note="skipped: this build of CanonicalCompare rejects BAM input (\"Unsupported format\"); run again once BAM input is in"
        say "BAM scenario $bam_note"
    else
        die "CanonicalCompare failed on FASTQ against its BAM with status $bam_status (see $log)"
    fi
fi

# --- timing ---------------------------------------------------------------------------------
memory_mib=$(size_mib "$memory")
inmem_budget=$(roomy_budget "$inmem_reads")

if wants scaling; then
    for n in $sizes; do
        dir=$(pair_dir plain "$n")
        begin_scenario
        cc_command CanonicalCompare 0 "$runs" "-1 A -2 B" -1 "$dir/reads_1.fq" -2 "$dir/reads_2.fq"
        sum_command "$runs" "$dir/reads_1.fq" "$dir/reads_2.fq"
        add_command pipeline 0 "$runs" '`pipeline_compare.sh A B`' "$(q "$pipeline" "$dir/reads_1.fq" "$dir/reads_2.fq")"
        cat_command "$runs" "$dir/reads_1.fq" "$dir/reads_2.fq"
        run_scenario "plain_$n"
    done
fi

if wants gzip; then
    begin_scenario
    cc_command CanonicalCompare 0 "$runs" "-1 A -2 B" -1 "$main_1.gz" -2 "$main_2.gz"
    sum_command "$runs" "$main_1.gz" "$main_2.gz"
    add_command pipeline 0 "$runs" '`pipeline_compare.sh A B`' "$(q "$pipeline" "$main_1.gz" "$main_2.gz")"
    cat_command "$runs" "$main_1.gz" "$main_2.gz"
    run_scenario "gzip_$reads"
fi

for kind in inmem deep amplicon; do
    wants "$kind" || continue
    if [ "$kind" = inmem ]; then dir=$(pair_dir plain "$inmem_reads"); else dir=$(pair_dir "$kind" "$inmem_reads"); fi
    begin_scenario
    cc_command CanonicalCompare 0 "$runs" "--memory $inmem_budget -1 A -2 B" \
        --memory "$inmem_budget" -1 "$dir/reads_1.fq" -2 "$dir/reads_2.fq"
    sum_command "$runs" "$dir/reads_1.fq" "$dir/reads_2.fq"
    cat_command "$runs" "$dir/reads_1.fq" "$dir/reads_2.fq"
    run_scenario "${kind}_$inmem_reads"
done

large_dir=$(pair_dir plain "$large_reads")
if wants large; then
    begin_scenario
    cc_command CanonicalCompare 0 "$large_runs" "--memory $memory -1 A -2 B" \
        --memory "$memory" -1 "$large_dir/reads_1.fq" -2 "$large_dir/reads_2.fq"
    sum_command "$large_runs" "$large_dir/reads_1.fq" "$large_dir/reads_2.fq"
    add_command pipeline 0 "$pipeline_large_runs" "\`pipeline_compare.sh -S $memory A B\`" \
        "$(q "$pipeline" -S "$memory" "$large_dir/reads_1.fq" "$large_dir/reads_2.fq")"
    cat_command "$large_runs" "$large_dir/reads_1.fq" "$large_dir/reads_2.fq"
    run_scenario "large_$large_reads"
fi

if wants large_gzip; then
    begin_scenario
    cc_command CanonicalCompare 0 "$large_runs" "--memory $memory -1 A -2 B" \
        --memory "$memory" -1 "$large_dir/reads_1.fq.gz" -2 "$large_dir/reads_2.fq.gz"
    sum_command "$large_runs" "$large_dir/reads_1.fq.gz" "$large_dir/reads_2.fq.gz"
    cat_command "$large_runs" "$large_dir/reads_1.fq.gz" "$large_dir/reads_2.fq.gz"
    run_scenario "large_gzip_$large_reads"
fi

# The curve's point at the large size is the large scenario's run, when that ran too.
curve_point() {
    if [ "$1" = "$large_reads" ] && wants large; then
        echo "large_$large_reads"
    else
        echo "curve_$1"
    fi
}
if wants curve; then
    for n in $curve_sizes; do
        [ "$(curve_point "$n")" = "curve_$n" ] || continue
        dir=$(pair_dir plain "$n")
        begin_scenario
        cc_command CanonicalCompare 0 "$runs" "--memory $memory -1 A -2 B" \
            --memory "$memory" -1 "$dir/reads_1.fq" -2 "$dir/reads_2.fq"
        run_scenario "curve_$n"
    done
fi

if wants cores2; then
    begin_scenario
    add_command CanonicalCompare 0 "$runs" '`taskset -c 0,1 CanonicalCompare -1 A -2 B`' \
        "$(q taskset -c 0,1 "$tool" -1 "$main_1" -2 "$main_2")"
    add_command "seqkit sum" 0 "$runs" '`taskset -c 0,1 seqkit sum -j 2 A B`' \
        "$(q taskset -c 0,1 seqkit sum -j 2 "$main_1" "$main_2")"
    add_command cat 0 "$runs" '`taskset -c 0,1 cat A B`' "$(q taskset -c 0,1 cat "$main_1" "$main_2")"
    run_scenario "cores2_$reads"
fi

listing=$run_dir/differences.tsv
if wants differences; then
    changed_2=$main_dir/changed${listed_reads}_2.fq
    begin_scenario
    cc_command "without -d" 1 "$runs" "-1 A -2 B" -1 "$main_1" -2 "$changed_2"
    cc_command "with -d" 1 "$runs" "-1 A -2 B -d FILE" -1 "$main_1" -2 "$changed_2" -d "$listing"
    run_scenario "differences_$reads"
    [ -s "$listing" ] || die "--differences wrote nothing to $listing"
    # One line a read, below a header.
    listed=$(($(wc -l < "$listing") - 1))
    say "the listing of the pair with $listed_reads changed reads has $listed reads"
fi

if wants bam && [ -z "$bam_note" ]; then
    begin_scenario
    cc_command "FASTQ vs BAM" 0 "$runs" "-1 A.fq -2 B.bam" -1 "$main_1" -2 "$main_dir/reads_2.bam"
    cc_command "FASTQ vs gzip FASTQ" 0 "$runs" "-1 A.fq -2 B.fq.gz" -1 "$main_1" -2 "$main_2.gz"
    add_command bamseqchksum 0 "$runs" '`bamseqchksum < B.bam`' \
        "bamseqchksum < $(printf '%q' "$main_dir/reads_2.bam")"
    run_scenario "bam_$reads"
fi

# --- report ---------------------------------------------------------------------------------
median() { stat_of "$1" "$2" 4 median; }
peak() { stat_of "$1" "$2" 5 max; }

# goal_row ISSUE GOAL SCENARIO MEASURED VALUE OP LIMIT, OP being <= or >=.
goal_row() {
    local verdict
    verdict=$(awk -v v="$5" -v op="$6" -v lim="$7" 'BEGIN {
        if (v == "nan" || v == "") print "not measured"
        else print ((op == "<=" ? v <= lim : v >= lim) ? "met" : "not met") }')
    printf '| %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$verdict"
}

m=$(millions "$reads")
mi=$(millions "$inmem_reads")
ml=$(millions "$large_reads")
goals=$run_dir/goals.md
{
    echo "| issue | goal | scenario | measured | |"
    echo "| --- | --- | --- | --- | --- |"
    s=large_$large_reads
    if wants large; then
        r=$(peak "$s" CanonicalCompare)
        goal_row 9 "peak RSS ≤ budget + 64 MiB ($((memory_mib + 64)) MiB)" "2 × $ml, \`--memory $memory\`" \
            "$(mib "$r") MiB" "$(mib "$r")" "<=" "$((memory_mib + 64))"
        v=$(ratio "$(median "$s" CanonicalCompare)" "$(median "$s" "seqkit sum")")
        goal_row 9 "time ≤ 1.2 × \`seqkit sum -j 2\`" "2 × $ml, \`--memory $memory\`" "$v ×" "$v" "<=" 1.2
        v=$(ratio "$(median "$s" pipeline)" "$(median "$s" CanonicalCompare)")
        goal_row 9 "≥ 5 × faster than the pipeline with \`sort -S $memory\`" "2 × $ml, \`--memory $memory\`" \
            "$v × ($pipeline_large_runs run(s) of the pipeline)" "$v" ">=" 5
    fi
    if wants large_gzip; then
        s=large_gzip_$large_reads
        v=$(ratio "$(median "$s" CanonicalCompare)" "$(median "$s" "seqkit sum")")
        goal_row 9 "time ≤ 0.6 × \`seqkit sum -j 2\`" "2 × $ml, gzip, \`--memory $memory\`" "$v ×" "$v" "<=" 0.6
    fi
    for kind in inmem deep amplicon; do
        wants "$kind" || continue
        s=${kind}_$inmem_reads
        case $kind in
        inmem) label="2 × $mi, in memory" ;;
        deep) label="2 × $mi, deep coverage (${deep_genome} bp genome), in memory" ;;
        amplicon) label="2 × $mi, $amplicons amplicons, in memory" ;;
        esac
        v=$(ratio "$(median "$s" CanonicalCompare)" "$(median "$s" "seqkit sum")")
        goal_row 9 "time ≤ 0.9 × \`seqkit sum -j 2\`" "$label" "$v ×" "$v" "<=" 0.9
        v=$(rss_per_sequence_byte "$(peak "$s" CanonicalCompare)" "$inmem_reads")
        goal_row 9 "peak RSS ≤ 1.2 × sequence bytes" "$label" "$v ×" "$v" "<=" 1.2
    done
    if wants cores2; then
        s=cores2_$reads
        v=$(ratio "$(median "$s" CanonicalCompare)" "$(median "$s" "seqkit sum")")
        goal_row 9 "time ≤ 1.0 × \`seqkit sum -j 2\`, both on 2 cores" "2 × $m, \`taskset -c 0,1\`" "$v ×" "$v" "<=" 1.0
    fi
    if wants curve; then
        # Flat, read as: among the sizes whose sequence bytes exceed the budget (so that runs are
        # written), the slowest time per million reads is within 1.2 × the fastest.
        v=$(for n in $curve_sizes; do
            p=$(curve_point "$n")
            awk -v n="$n" -v l="$length" -v b="$memory_mib" -v t="$(median "$p" CanonicalCompare)" \
                'BEGIN { if (n * l * 2 > b * 1048576) print t / (n / 1e6) }'
        done | awk 'NR == 1 || $1 < lo { lo = $1 } NR == 1 || $1 > hi { hi = $1 }
                    END { if (NR < 2) print "nan"; else printf "%.2f", hi / lo }')
        goal_row 9 "time per million reads flat once runs are written (slowest ≤ 1.2 × fastest)" \
            "$(millions "${curve_sizes%% *}")–$(millions "${curve_sizes##* }"), \`--memory $memory\`" "$v ×" "$v" "<=" 1.2
    fi
    if wants differences; then
        s=differences_$reads
        v=$(ratio "$(median "$s" "with -d")" "$(median "$s" "without -d")")
        goal_row 10 "\`--differences\` adds ≤ 10 % to the time" "2 × $m, $listed_reads reads changed" "$v ×" "$v" "<=" 1.10
    fi
    if wants bam; then
        if [ -n "$bam_note" ]; then
            printf '| 11 | FASTQ vs its BAM no slower than FASTQ vs its gzip FASTQ | 2 × %s | %s | not measured |\n' "$m" "${bam_note^}"
        else
            s=bam_$reads
            v=$(ratio "$(median "$s" "FASTQ vs BAM")" "$(median "$s" "FASTQ vs gzip FASTQ")")
            goal_row 11 "FASTQ vs its BAM no slower than FASTQ vs its gzip FASTQ" "2 × $m" \
                "$v × (\`bamseqchksum\` on the BAM alone: $(printf '%.2f' "$(median "$s" bamseqchksum)") s)" "$v" "<=" 1.0
        fi
    fi
} > "$goals"

summary_row() {
    local scenario=$1 n=$2 label=$3 cc sum pipe floor rss
    cc=$(median "$scenario" CanonicalCompare)
    sum=$(median "$scenario" "seqkit sum")
    pipe=$(median "$scenario" pipeline)
    floor=$(median "$scenario" cat)
    rss=$(peak "$scenario" CanonicalCompare)
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$label" "$(fixed "$cc")" "$(fixed "$sum")" \
        "$(fixed "$pipe")" "$(fixed "$floor")" "$(fixed "$(ratio "$cc" "$sum")")" \
        "$(fixed "$(ratio "$pipe" "$cc")")" "$(fixed "$(mib "$rss")" 0)" \
        "$(fixed "$(rss_per_sequence_byte "$rss" "$n")")"
}
summary=$run_dir/summary.md
{
    echo "| scenario | CanonicalCompare (s) | seqkit sum (s) | pipeline (s) | cat (s) | CanonicalCompare / seqkit sum | pipeline / CanonicalCompare | CanonicalCompare peak RSS (MiB) | peak RSS / sequence bytes |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
    if wants scaling; then
        for n in $sizes; do
            summary_row "plain_$n" "$n" "2 × $(millions "$n") reads, FASTQ"
        done
    fi
    if wants gzip; then summary_row "gzip_$reads" "$reads" "2 × $m reads, FASTQ, gzip -6"; fi
    for kind in inmem deep amplicon; do
        wants "$kind" || continue
        case $kind in
        inmem) label="2 × $mi reads, FASTQ, in memory" ;;
        deep) label="2 × $mi reads, deep coverage, in memory" ;;
        amplicon) label="2 × $mi reads, $amplicons amplicons, in memory" ;;
        esac
        summary_row "${kind}_$inmem_reads" "$inmem_reads" "$label"
    done
    if wants large; then summary_row "large_$large_reads" "$large_reads" "2 × $ml reads, FASTQ, \`--memory $memory\`"; fi
    if wants large_gzip; then
        summary_row "large_gzip_$large_reads" "$large_reads" "2 × $ml reads, FASTQ, gzip -6, \`--memory $memory\`"
    fi
    if wants cores2; then summary_row "cores2_$reads" "$reads" "2 × $m reads, FASTQ, 2 cores"; fi
} > "$summary"

# Every command of a scenario with its runs, median, range and peak.
detail_table() {
    local scenario=$1 label
    echo "| command | runs | median (s) | min – max (s) | peak RSS (MiB) |"
    echo "| --- | ---: | ---: | ---: | ---: |"
    awk -F'\t' -v s="$scenario" '$1 == s { print $2 "\t" $3 }' "$run_dir/commands.tsv" |
        while IFS=$'\t' read -r label command; do
            printf '| %s | %s | %.3f | %.3f – %.3f | %s |\n' "$command" "$(stat_of "$scenario" "$label" 4 count)" \
                "$(median "$scenario" "$label")" "$(stat_of "$scenario" "$label" 4 min)" \
                "$(stat_of "$scenario" "$label" 4 max)" "$(mib "$(peak "$scenario" "$label")")"
        done
}

# --- plot: time against reads; time per million reads under the budget -----------------------
plot_data=$run_dir/scaling.dat
curve_data=$run_dir/curve.dat
commands=(CanonicalCompare "seqkit sum" pipeline cat)
panels=0
if wants scaling; then
    panels=$((panels + 1))
    {
        printf 'reads'
        printf '\t"%s"' "${commands[@]}"
        printf '\n'
        for n in $sizes; do
            printf '%s' "$n"
            for command in "${commands[@]}"; do
                printf '\t%s' "$(median "plain_$n" "$command")"
            done
            printf '\n'
        done
    } > "$plot_data"
fi
if wants curve; then
    panels=$((panels + 1))
    {
        printf 'reads\t"CanonicalCompare --memory %s"\n' "$memory"
        for n in $curve_sizes; do
            awk -v n="$n" -v t="$(median "$(curve_point "$n")" CanonicalCompare)" \
                'BEGIN { printf "%s\t%.4f\n", n, t / (n / 1e6) }'
        done
    } > "$curve_data"
    # The in-memory runs beside it, as far as they were measured.
    {
        printf 'reads\t"CanonicalCompare, in memory"\n'
        if wants scaling; then
            for n in $sizes; do
                awk -v n="$n" -v t="$(median "plain_$n" CanonicalCompare)" \
                    'BEGIN { printf "%s\t%.4f\n", n, t / (n / 1e6) }'
            done
        fi
        if wants inmem; then
            awk -v n="$inmem_reads" -v t="$(median "inmem_$inmem_reads" CanonicalCompare)" \
                'BEGIN { printf "%s\t%.4f\n", n, t / (n / 1e6) }'
        fi
    } | sort -n > "$curve_data.inmem"
    curve_tics=$( (
        echo "$curve_sizes" | tr ' ' '\n'
        tail -n +2 "$curve_data.inmem" | cut -f 1
    ) | sort -n -u | paste -s -d ,)
fi
if ((panels > 0)); then
    {
        echo "set terminal pngcairo size 900,$((panels * 520)) font \",11\""
        echo "set output \"$out_dir/scaling.png\""
        echo "set multiplot layout $panels,1"
        echo "set logscale x"
        echo "set format x \"%.0s%c\""
        echo "set offsets graph 0.05, graph 0.05"
        echo "set key top left"
        echo "set grid"
        echo "set xlabel \"reads per file\""
        if wants scaling; then
            echo "set title \"Time against reads per file (2 files, ${length} bp, plain FASTQ; median of $runs)\""
            echo "set ylabel \"wall time (s)\""
            echo "set logscale y"
            echo "set xtics ($(echo "$sizes" | tr ' ' ','))"
            echo "set autoscale xfix"
            echo "plot for [i=2:5] \"$plot_data\" using 1:i with linespoints linewidth 2 pointtype 7 title columnheader(i)"
        fi
        if wants curve; then
            echo "set title \"Time per million reads per file under --memory $memory (2 files, ${length} bp, plain FASTQ)\""
            echo "set ylabel \"wall time per million reads per file (s)\""
            echo "unset logscale y"
            echo "set yrange [0:*]"
            echo "set xtics ($curve_tics)"
            echo "set autoscale xfix"
            echo "plot \"$curve_data\" using 1:2 with linespoints linewidth 2 pointtype 7 title columnheader(2), \\"
            if [ "$(wc -l < "$curve_data.inmem")" -gt 1 ]; then
                echo "     \"$curve_data.inmem\" using 1:2 with linespoints linewidth 2 pointtype 6 dashtype 2 title columnheader(2)"
            else
                echo "     1/0 notitle"
            fi
        fi
        echo "unset multiplot"
    } | gnuplot
fi

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
memory_total=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
os=$(. /etc/os-release && echo "$PRETTY_NAME")
revision=$(git -C "$root_dir" rev-parse --short HEAD 2> /dev/null || echo unknown)
seqkit_version=$(seqkit version | awk '{ print $2 }')
samtools_version=$(samtools --version | awk 'NR == 1 { print $2 }')
biobambam_version=$(bamseqchksum --version 2>&1 | awk '/version/ { sub(/\.$/, "", $NF); print $NF; exit }')
large_size=$(cat "$large_dir"/reads_[12].fq 2> /dev/null | wc -c | awk '{ printf "%.1f GiB", $1 / 2^30 }')
machine="$cpu, $(nproc) cores (nproc), $memory_total memory, $os, Linux $(uname -r)"

section() {
    echo
    echo "## $1"
    echo
}

{
    echo "# Benchmark results"
    echo
    echo "Written by \`bench/run_bench.sh\` (\`make bench\`); do not edit by hand."
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); source revision $revision (plus any uncommitted changes)"
    echo "- Machine: $machine"
    echo "- Tools: seqkit $seqkit_version, $(sort --version | head -n 1), mawk as awk, ${gzip6[0]} for compression,"
    echo "  samtools $samtools_version, biobambam2 $biobambam_version (bamseqchksum)"
    echo "- Scenarios: $only"
    if [ "${BENCH_QUICK:-0}" = 1 ]; then
        echo "- **Quick run** (BENCH_QUICK=1): small files, for checking the harness; the goals' verdicts"
        echo "  say nothing about the sizes they name."
    fi
    section "Goals"
    cat "$goals"
    echo
    echo "Ratios are of medians."
    if wants large; then
        echo "The pipeline runs $pipeline_large_runs time(s) on the large pair, as it takes minutes there; the other"
        echo "commands there run $large_runs times after a warm-up."
    fi
    section "What is timed"
    echo "Both files of a pair hold the same $length bp reads, the second shuffled with about half of the"
    echo "reads reverse-complemented (\`generate_read_pair\`, seed $seed). Plain pairs come from a random"
    echo "10 Mbp genome; the deep-coverage pair from a random $deep_genome bp genome, the amplicon pair from"
    echo "the two ends of $amplicons amplicons of $amplicon_length bp of uneven abundance, so that most reads"
    echo "there have many exact copies."
    echo
    echo "1. CanonicalCompare: \`CanonicalCompare -1 A -2 B\`, with the options each scenario names. \"In"
    echo "   memory\" runs have a budget of 4 × the sequence bytes, far above what the reads take, so no"
    echo "   sorted runs are written; under \`--memory $memory\` they are, to \$TMPDIR = bench/work/tmp."
    echo "2. seqkit sum: \`seqkit sum -j 2 A B\`, the order-independent digest users reach for; it hashes"
    echo "   linear sequences single-stranded, so it is a speed reference only: on the shuffled pair its"
    echo "   two digests are **$sum_verdict**."
    echo "3. pipeline: \`bench/pipeline_compare.sh A B\`, the exact answer with stock tools: per file"
    echo "   \`seqkit seq -s\` and \`seqkit seq -s -r -p\` joined by \`paste\`, the smaller per line by \`awk\`,"
    echo "   \`LC_ALL=C sort\`, \`md5sum\`; then the two digests are compared. On the large pair its sort"
    echo "   gets \`-S $memory\` and spills to \$TMPDIR."
    echo "4. cat: \`cat A B > /dev/null\`, the floor of reading the files."
    echo "5. bamseqchksum (biobambam2): \`bamseqchksum < B.bam\`, the order-independent checksum of a BAM's"
    echo "   reads, on the one BAM file (for comparing two files, a user would run it twice)."
    echo
    echo "Each scenario runs one untimed warm-up round (files are then in the page cache as far as they"
    echo "fit: the large pair's plain files take $large_size of the $memory_total of memory, beside the sorted"
    echo "runs written, so its runs may read partly from disk) and $runs timed rounds ($large_runs on the large pair). A round runs"
    echo "each command once, starting one command further on than the round before, so that drift of the"
    echo "machine falls on all alike. Times are wall-clock medians; peak RSS is the largest max RSS reported"
    echo "by GNU time (for the pipeline, that of its largest single process, \`sort\` or \`seqkit\`; its"
    echo "stages run at the same time, so together they hold more). On 2 cores, every command runs under"
    echo "\`taskset -c 0,1\`."
    echo
    echo "Checks made before timing: CanonicalCompare (also under \`--memory 1M\`) and the pipeline find the"
    echo "shuffled pair equal and find different the pair whose second file has $changed_reads read(s) with"
    echo "one base substituted; the warm-up round checks every exit status of the timed commands."
    section "Summary"
    echo "Sequence bytes = reads × $length × 2 files. Ratios are of medians."
    echo
    cat "$summary"
    while IFS= read -r scenario; do
        case $scenario in
        plain_*) [ "${scenario#plain_}" = "$reads" ] || continue ;;
        curve_*) continue ;;
        esac
        n=${scenario##*_}
        case $scenario in
        plain_*) title="2 × $(millions "$n") reads × $length bp, FASTQ" ;;
        gzip_*) title="2 × $(millions "$n") reads × $length bp, FASTQ, gzip level 6" ;;
        inmem_*) title="2 × $(millions "$n") reads × $length bp, FASTQ, in memory" ;;
        deep_*) title="2 × $(millions "$n") reads × $length bp from a $deep_genome bp genome, in memory" ;;
        amplicon_*) title="2 × $(millions "$n") reads × $length bp from $amplicons amplicons, in memory" ;;
        large_gzip_*) title="2 × $(millions "$n") reads × $length bp, FASTQ, gzip level 6, \`--memory $memory\`" ;;
        large_*) title="2 × $(millions "$n") reads × $length bp, FASTQ, \`--memory $memory\`" ;;
        cores2_*) title="2 × $(millions "$n") reads × $length bp, FASTQ, on 2 cores" ;;
        differences_*) title="2 × $(millions "$n") reads × $length bp, $listed_reads reads changed: the cost of \`--differences\`" ;;
        bam_*) title="2 × $(millions "$n") reads × $length bp: FASTQ against its BAM (\`samtools import\`)" ;;
        esac
        section "$title"
        detail_table "$scenario"
        if [[ $scenario == differences_* ]]; then
            echo
            echo "The listing goes to a file; it named $listed reads (each changed read is one missing and one"
            echo "new canonical read, unless a change met another read)."
        fi
    done < <(cut -f 1 "$run_dir/commands.tsv" | awk '!seen[$0]++')
    if wants bam && [ -n "$bam_note" ]; then
        section "2 × $m reads × $length bp: FASTQ against its BAM (\`samtools import\`)"
        echo "${bam_note^}."
    fi
    if wants scaling; then
        section "Scaling, plain FASTQ"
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
                printf ' %.3f |' "$(median "plain_$n" "$command")"
            done
            printf '\n'
        done
    fi
    if wants curve; then
        section "Time per million reads under \`--memory $memory\`"
        echo "| reads per file | runs | median (s) | per million reads per file (s) | peak RSS (MiB) |"
        echo "| ---: | ---: | ---: | ---: | ---: |"
        for n in $curve_sizes; do
            p=$(curve_point "$n")
            t=$(median "$p" CanonicalCompare)
            printf '| %s | %s | %.3f | %.3f | %s |\n' "$(millions "$n")" "$(stat_of "$p" CanonicalCompare 4 count)" \
                "$t" "$(awk -v t="$t" -v n="$n" 'BEGIN { print t / (n / 1e6) }')" "$(mib "$(peak "$p" CanonicalCompare)")"
        done
    fi
    if ((panels > 0)); then
        echo
        echo "![time against reads per file](scaling.png)"
    fi
} > "$out_dir/RESULTS.md"

# The README quotes the goals and the summary between its two markers.
readme=$root_dir/README.md
if [ "$update_readme" = 1 ] && grep -q '^<!-- bench results: start -->$' "$readme"; then
    {
        echo "Measured by \`make bench\` on $(date -u '+%Y-%m-%d') (files in the page cache as far as they fit,"
        echo "medians; $machine):"
        echo
        cat "$goals"
        echo
        cat "$summary"
        echo
        echo "![time against reads](bench/scaling.png)"
    } > "$run_dir/readme_part.md"
    awk -v part="$run_dir/readme_part.md" '
        /^<!-- bench results: end -->$/ { skipping = 0 }
        !skipping { print }
        /^<!-- bench results: start -->$/ {
            while ((getline line < part) > 0) print line
            skipping = 1
        }' "$readme" > "$run_dir/README.md"
    cp "$run_dir/README.md" "$readme"
    say "updated the results in $readme"
fi

say "wrote $out_dir/RESULTS.md and $out_dir/scaling.png (raw times: $times)"
