#!/usr/bin/env bash
# Makes the pairs of files that the diagnosis tests compare, each changed the way a tool that
# users run changes reads: read pairs sampled from a random reference (the record fixtures'
# simulate_pairs.py) as one FASTQ file, and beside it
#   copies.fq, rmdup.fq       every tenth record twice; the same after seqkit rmdup -s
#   trimfq.fq                 seqtk trimfq -b 3 -e 7: 3 bases off the 5' end, 7 off the 3'
#   cutadapt.fq               cutadapt -u 5 -u -8: 5 off the 5' end, 8 off the 3'
#   aligned.bam, mapped.bam   bowtie2's alignment; samtools view -F 4 of it, the mapped reads
#   copies.bam, markdup.bam   copies.fq aligned by bowtie2 and sorted; samtools markdup -r of it
#   binned.cram               qualities in Illumina's eight bins (awk), as unaligned CRAM
#                             (samtools import, samtools view -C)
#   masked.fq                 1 % of the bases set to N (awk)
#   edited.fq                 one substitution in 1 % of the reads (awk)
#   mates_swapped.fq          the two mates of pairs 100 to 109 trade their sequences and
#                             qualities, their names staying where they were
#   tagged.fq, umi_changed.fq the pairs with their BC:Z and RX:Z tags; the same with the first
#                             base of the UMI changed in every twentieth record (awk)
#   qcfail.bam, qcpass.bam    aligned.bam with every 25th record flagged QC-fail (0x200, awk);
#                             samtools view -F 0x200 of it
#
# make_fixtures.sh OUT_DIR [PAIRS]
set -euo pipefail

out=$1
pairs=${2:-1500}
here=$(cd "$(dirname "$0")" && pwd)

for tool in python3 samtools bowtie2 bowtie2-build seqkit seqtk cutadapt; do
  command -v "$tool" > /dev/null || {
    echo "make_fixtures.sh: $tool is needed (scripts/install-deps.sh --test installs it)" >&2
    exit 1
  }
done

# Made afresh beside OUT_DIR, then put in its place, so that a run stopped half way never
# leaves fixtures that look whole.
rm -rf "$out.new"
mkdir -p "$out.new"
cd "$out.new"

python3 "$here/../records/simulate_pairs.py" . "$pairs"
# Mate 1 and mate 2 of each pair one after the other.
paste -d '\n' <(paste - - - - < R1.fq) <(paste - - - - < R2.fq) | tr '\t' '\n' > reads.fq

awk '{ print } NR % 4 == 0 && (NR / 4) % 10 == 0 { print line[1]; print line[2]; print line[3]; print }
     { line[NR % 4] = $0 }' reads.fq > copies.fq
seqkit rmdup -s copies.fq -o rmdup.fq 2> /dev/null

seqtk trimfq -q 0 -b 3 -e 7 reads.fq > trimfq.fq
cutadapt --quiet -u 5 -u -8 -o cutadapt.fq reads.fq

bowtie2-build -q --seed 29 ref.fa ref
bowtie2 --seed 29 -p 1 --reorder -x ref -U reads.fq 2> /dev/null | samtools view -b -o aligned.bam -
samtools view -b -F 4 -o mapped.bam aligned.bam
bowtie2 --seed 29 -p 1 --reorder -x ref -U copies.fq 2> /dev/null | samtools sort -o copies.bam -
samtools markdup -r copies.bam markdup.bam

# Illumina's eight quality bins: 2-9 > 6, 10-19 > 15, 20-24 > 22, 25-29 > 27, 30-34 > 33,
# 35-39 > 37, 40 and above > 40; below 2 stays.
awk 'BEGIN { for (q = 0; q < 94; q++) { c = sprintf("%c", q + 33); b = q < 2 ? q : q < 10 ? 6 : q < 20 ? 15 : q < 25 ? 22 : q < 30 ? 27 : q < 35 ? 33 : q < 40 ? 37 : 40; bin[c] = sprintf("%c", b + 33) } }
     NR % 4 == 0 { s = ""; for (i = 1; i <= length($0); i++) s = s bin[substr($0, i, 1)]; $0 = s }
     { print }' reads.fq > binned.fq
samtools import -0 binned.fq -o binned.bam 2> /dev/null
samtools view -C -o binned.cram binned.bam

awk 'BEGIN { srand(29) }
     NR % 4 == 2 { s = ""; for (i = 1; i <= length($0); i++) s = s (rand() < 0.01 ? "N" : substr($0, i, 1)); $0 = s }
     { print }' reads.fq > masked.fq
awk 'BEGIN { srand(30); other["A"] = "C"; other["C"] = "G"; other["G"] = "T"; other["T"] = "A" }
     NR % 4 == 2 && rand() < 0.01 { i = int(rand() * length($0)) + 1; $0 = substr($0, 1, i - 1) other[substr($0, i, 1)] substr($0, i + 1) }
     { print }' reads.fq > edited.fq

# Pair p's mates are records 2p and 2p + 1 (0-based), lines 8p + 1 to 8p + 8.
awk '{ line[NR] = $0 }
     END {
       for (p = 100; p < 110; p++) {
         a = 8 * p; b = a + 4
         for (k = 2; k <= 4; k += 2) { t = line[a + k]; line[a + k] = line[b + k]; line[b + k] = t }
       }
       for (n = 1; n <= NR; n++) print line[n]
     }' reads.fq > mates_swapped.fq

awk 'BEGIN { while ((getline line < ARGV[2]) > 0) second[++n] = line; ARGV[2] = "" }
     { first[NR] = $0 }
     END { for (r = 0; 4 * r < NR; r++) { for (k = 1; k <= 4; k++) print first[4 * r + k]; for (k = 1; k <= 4; k++) print second[4 * r + k] } }' \
  tagged_R1.fq tagged_R2.fq > tagged.fq
awk 'BEGIN { FS = OFS = "\t"; other["A"] = "C"; other["C"] = "G"; other["G"] = "T"; other["T"] = "A" }
     NR % 4 == 1 && (NR - 1) / 4 % 20 == 0 { for (i = 2; i <= NF; i++) if (substr($i, 1, 5) == "RX:Z:") { u = substr($i, 6); $i = "RX:Z:" other[substr(u, 1, 1)] substr(u, 2) } }
     { print }' tagged.fq > umi_changed.fq

samtools view -h aligned.bam |
  awk 'BEGIN { FS = OFS = "\t" } !/^@/ && ++n % 25 == 0 && int($2 / 512) % 2 == 0 { $2 += 512 } { print }' |
  samtools view -b -o qcfail.bam -
samtools view -b -F 0x200 -o qcpass.bam qcfail.bam

rm -f ref.*.bt2 binned.bam
cd ..
rm -rf "$out"
mv "$out.new" "$out"
