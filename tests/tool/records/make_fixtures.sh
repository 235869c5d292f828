#!/usr/bin/env bash
# Makes the files that the record tests compare, with the tools users make them with:
# read pairs sampled from a random reference (simulate_pairs.py), their unaligned BAMs
# (samtools import), their alignment (bowtie2, sorted by samtools), its CRAM, its bases that
# match the reference written as '=' (samtools calmd -e), two lanes aligned apart and merged
# with their read groups, FASTQ written back from a BAM, and copies with one fault planted in
# each.
#
# make_fixtures.sh OUT_DIR [PAIRS]
#
# A planted fault touches a pair given by its index i (0-based), named
# SIM:28:FC28:1:1101:<1000+i>:<2000+7i>; the tests name the records they expect that way.
set -euo pipefail

out=$1
pairs=${2:-500}
here=$(cd "$(dirname "$0")" && pwd)

for tool in python3 samtools bowtie2 bowtie2-build; do
  command -v "$tool" > /dev/null || {
    echo "make_fixtures.sh: $tool is needed (scripts/install-deps.sh --test installs it)" >&2
    exit 1
  }
done

# Made afresh into a directory beside OUT_DIR, then put in its place, so that a run stopped
# half way never leaves fixtures that look whole.
rm -rf "$out.new"
mkdir -p "$out.new"
cd "$out.new"

python3 "$here/simulate_pairs.py" . "$pairs"

name() { echo "SIM:28:FC28:1:1101:$((1000 + $1)):$((2000 + 7 * $1))"; }
# The line of pair i's record in a FASTQ file of one mate: 4i+1 is its header.
header_line() { echo $((4 * $1 + 1)); }

# Unaligned BAMs of the pairs: mates from the /1 /2 names, from the CASAVA comments (-i files
# the index as BC), and with the tags of the comments (-T).
samtools import -1 R1.fq -2 R2.fq -o unaligned.bam
samtools import -i -1 casava_R1.fq -2 casava_R2.fq -o casava.bam
samtools import -T BC,RX -1 tagged_R1.fq -2 tagged_R2.fq -o tagged.bam

# The pairs aligned and sorted by coordinate; bowtie2 keeps the comment's tags as tags of the
# records (--sam-append-comment) and writes one primary record a read. CRAM against ref.fa.
bowtie2-build -q --seed 28 ref.fa ref
align() {
  bowtie2 --seed 28 -p 1 --reorder --sam-append-comment -x ref -1 "$1" -2 "$2" 2> /dev/null
}
align tagged_R1.fq tagged_R2.fq | samtools sort -o aligned.bam -
samtools view -C -T ref.fa -o aligned.cram aligned.bam
# The same records with each base that matches the reference written as '=' (calmd -e).
samtools calmd -e -b aligned.bam ref.fa > calmd.bam 2> /dev/null

# Two lanes, each half of the pairs, aligned apart, given their read groups and merged.
half=$((pairs / 2 * 4))
head -n "$half" tagged_R1.fq > lane1_R1.fq
head -n "$half" tagged_R2.fq > lane1_R2.fq
tail -n +"$((half + 1))" tagged_R1.fq > lane2_R1.fq
tail -n +"$((half + 1))" tagged_R2.fq > lane2_R2.fq
for lane in lane1 lane2; do
  align "${lane}_R1.fq" "${lane}_R2.fq" | samtools sort - |
    samtools addreplacerg -r "ID:$lane" -r SM:sim -o "$lane.bam" -
done
samtools merge -o lanes.bam lane1.bam lane2.bam

# FASTQ back from the unaligned BAM with its tags in the comments, and from the merged lanes
# (collated by name first, so that mates meet) with their read groups too.
samtools fastq -T BC,RX -1 back_R1.fq -2 back_R2.fq tagged.bam 2> /dev/null
samtools collate -O -u lanes.bam tmp.collate |
  samtools fastq -T RG,BC,RX -1 lanes_back_R1.fq -2 lanes_back_R2.fq - 2> /dev/null

# Conversions that lose fields: a CRAM that keeps no names (lossy_names: its reader makes up
# new ones), and FASTQ written back without -T, which keeps no tags.
samtools view -C -T ref.fa --output-fmt-option lossy_names=1 -o lossy_names.cram aligned.bam
samtools fastq -1 notags_R1.fq -2 notags_R2.fq tagged.bam 2> /dev/null

# The planted faults.
# One name changed: pair 10's first mate.
sed "$(header_line 10)s/:2070\\/1\$/:2071\\/1/" R1.fq > renamed_R1.fq
# Two reads' mates swapped between pairs: the second mates of pairs 20 and 21 trade their
# sequences and qualities, their names staying where they were.
awk -v a="$(header_line 20)" -v b="$(header_line 21)" '
  { line[NR] = $0 }
  END {
    for (k = 1; k <= 3; k += 2) { t = line[a + k]; line[a + k] = line[b + k]; line[b + k] = t }
    for (n = 1; n <= NR; n++) print line[n]
  }' R2.fq > swapped_R2.fq
# One mate dropped: pair 30's second mate, from the unaligned BAM.
samtools view -h unaligned.bam | awk -v n="$(name 30)" '!($1 == n && $2 == 141)' |
  samtools view -b -o dropped.bam -
# One read reverse-complemented, its qualities reversed: pair 40's first mate.
awk -v h="$(header_line 40)" '
  NR == h + 1 { s = ""; for (i = length($0); i > 0; i--) s = s substr("TGCA", index("ACGT", substr($0, i, 1)), 1); $0 = s }
  NR == h + 3 { s = ""; for (i = length($0); i > 0; i--) s = s substr($0, i, 1); $0 = s }
  { print }' R1.fq > revcomp_R1.fq
# One mate marker lost, in one file of both mates (where no file's place gives the mate): pair
# 70's first mate, which is then a record of no mate.
cat R1.fq R2.fq | sed "$(header_line 70)s/\\/1\$//" > orphan.fq
# One tag value changed: the UMI of pair 50's first mate.
samtools view -h tagged.bam |
  awk -v n="$(name 50)" 'BEGIN { FS = OFS = "\t" }
    $1 == n && $2 == 77 { for (i = 12; i <= NF; i++) if ($i ~ /^RX:Z:/) $i = "RX:Z:AAAAAAAA" }
    { print }' |
  samtools view -b -o tag_changed.bam -
# One read moved to another read group: pair 60's first mate, from lane 1 to lane 2.
samtools view -h lanes.bam |
  awk -v n="$(name 60)" 'BEGIN { FS = OFS = "\t" }
    $1 == n && int($2 / 64) % 2 == 1 { sub(/\tRG:Z:lane1/, "\tRG:Z:lane2") }
    { print }' |
  samtools view -b -o rg_moved.bam -

rm -f ref.*.bt2
cd ..
rm -rf "$out"
mv "$out.new" "$out"
