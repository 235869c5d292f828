#!/usr/bin/env bash
# The workflow on a generated run of eight shards, on this machine: every shard digested as a
# job of its own, the digests concatenated and compared with a BAM of the whole run. The run
# agrees with its BAM; with one read of one shard changed, the comparison fails the workflow and
# says so, and its summary and the digests stay. `--config reads=...` takes one path or a list.
set -euo pipefail
tool=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# Eight shards of 250 reads of 100 bp, the same every time.
awk 'BEGIN {
    srand(15)
    for (shard = 1; shard <= 8; shard++) {
        file = sprintf("shard%d.fq", shard)
        for (i = 1; i <= 250; i++) {
            read = ""
            for (j = 0; j < 100; j++) read = read substr("ACGT", int(rand() * 4) + 1, 1)
            printf "@s%d_%d\n%s\n+\n%s\n", shard, i, read, sprintf("%100s", "") > file
        }
    }
}'
sed -i '4~4s/ /I/g' shard*.fq
cat shard*.fq >whole.fq
samtools import -0 whole.fq -o whole.bam 2>/dev/null
# The fifth shard with one base changed: its first read's first base.
mkdir changed
cp shard*.fq changed/
sed -i '2s/^A/C/; t; 2s/^./A/' changed/shard5.fq

run_workflow() { # out-dir shard-files...
    local out=$1
    shift
    local reads
    reads=$(printf '"%s", ' "$@")
    printf 'reads: [%s]\nagainst: "%s"\nout: "%s"\ntool: "%s"\nthreads: 1\n' \
        "${reads%, }" "$scratch/whole.bam" "$out" "$tool" >"$out.yaml"
    snakemake --snakefile "$source_dir/workflow/Snakefile" --directory "$scratch" \
        --configfile "$out.yaml" --cores 4 >"$out.log" 2>&1
}

if ! run_workflow agree "$scratch"/shard*.fq; then
    echo "the workflow failed on shards that agree with their BAM:" >&2
    cat agree.log >&2
    exit 1
fi
jobs=$(ls agree/shards/*.digest | wc -l)
[ "$jobs" -eq 8 ] || { echo "expected 8 shard digests, found $jobs" >&2; exit 1; }
[ "$(wc -l <agree/run.digest)" -eq 8 ] || { echo "run.digest does not hold 8 lines" >&2; exit 1; }
grep -q '"answer": "same"' agree/comparison.json ||
    { echo "the summary does not say same:" >&2; cat agree/comparison.json >&2; exit 1; }
# The run's digest is the whole file's.
"$tool" -s -1 agree/run.digest 2>/dev/null | cut -f 1-4 >summed
"$tool" -s -1 whole.fq 2>/dev/null | cut -f 1-4 >direct
cmp -s summed direct || { echo "the shards' digests do not add up to the whole's" >&2; exit 1; }

if run_workflow changed "$scratch"/changed/shard*.fq; then
    echo "the workflow succeeded though a shard holds a changed read" >&2
    exit 1
fi
grep -q "files have different digests" changed.log ||
    { echo "the workflow's log does not report the different digests:" >&2; cat changed.log >&2; exit 1; }
grep -q "the run does not agree with $scratch/whole.bam: different" changed.log ||
    { echo "the workflow's log does not give the answer:" >&2; cat changed.log >&2; exit 1; }
# What the failing comparison found stays for a look at it.
grep -q '"answer": "different"' changed/comparison.json ||
    { echo "the failed run left no summary saying different" >&2; ls -R changed >&2; exit 1; }
[ "$(wc -l <changed/run.digest)" -eq 8 ] || { echo "the failed run left no run.digest" >&2; exit 1; }

# Reads given on the command line, as "reads digest-jobs answer": a single path (the whole run,
# which agrees with its BAM), and a list (two shards of eight, which do not).
while read -r reads jobs answer; do
    rm -rf given
    snakemake --snakefile "$source_dir/workflow/Snakefile" --directory "$scratch" --cores 2 \
        --config reads="$reads" against="$scratch/whole.bam" out=given tool="$tool" threads=1 \
        >given.log 2>&1 || true
    found=$(ls given/shards/*.digest 2>/dev/null | wc -l)
    if [ "$found" -ne "$jobs" ] || ! grep -q "\"answer\": \"$answer\"" given/comparison.json; then
        echo "reads=$reads gave $found digest jobs instead of $jobs, or no answer $answer:" >&2
        cat given.log >&2
        exit 1
    fi
done <<EOF_CASES
$scratch/whole.fq 1 same
[$scratch/shard1.fq,$scratch/shard2.fq] 2 different
EOF_CASES
echo "workflow: 8 shards agree with their BAM; a changed read in one shard fails the run"
