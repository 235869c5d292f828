#!/usr/bin/env python3
"""Writes a random reference and read pairs sampled from it, the same for the same seed.

simulate_pairs.py OUT_DIR PAIRS

OUT_DIR gets ref.fa and, for pair i, mate 1 and mate 2 in each of these FASTQ pairs:
  R1.fq R2.fq              names ending in /1 and /2
  casava_R1.fq casava_R2.fq  bare names, then the CASAVA comment 1:N:0:INDEX (2:N:0:INDEX)
  bare_R1.fq bare_R2.fq    bare names, nothing after them
  tagged_R1.fq tagged_R2.fq  bare names, then BC:Z and RX:Z tags as samtools fastq -T writes them
and pairs.tsv: each pair's name, barcode and UMI. A few pairs come from no place of the
reference, so that an aligner leaves them unmapped.
"""
import random
import sys

READ_LENGTH = 100
CONTIGS = [("chrA", 6000), ("chrB", 4000)]
BARCODE = "ACGTAC"


def reverse_complement(seq):
    return seq[::-1].translate(str.maketrans("ACGT", "TGCA"))


def main():
    out, pairs = sys.argv[1], int(sys.argv[2])
    rng = random.Random(28)
    reference = {name: "".join(rng.choice("ACGT") for _ in range(length)) for name, length in CONTIGS}
    with open(f"{out}/ref.fa", "w") as fa:
        for name, seq in reference.items():
            fa.write(f">{name}\n")
            for start in range(0, len(seq), 60):
                fa.write(seq[start:start + 60] + "\n")

    files = {kind: (open(f"{out}/{kind}R1.fq", "w"), open(f"{out}/{kind}R2.fq", "w"))
             for kind in ("", "casava_", "bare_", "tagged_")}
    table = open(f"{out}/pairs.tsv", "w")
    for i in range(pairs):
        if i % 50 == 49:
            fragment = "".join(rng.choice("ACGT") for _ in range(300))
        else:
            contig, length = rng.choice(CONTIGS)
            size = rng.randint(220, 400)
            start = rng.randint(0, length - size)
            fragment = reference[contig][start:start + size]
            if rng.random() < 0.5:
                fragment = reverse_complement(fragment)
        mates = (fragment[:READ_LENGTH], reverse_complement(fragment)[:READ_LENGTH])
        name = f"SIM:28:FC28:1:1101:{1000 + i}:{2000 + 7 * i}"
        umi = "".join(rng.choice("ACGT") for _ in range(8))
        table.write(f"{name}\t{BARCODE}\t{umi}\n")
        for mate, seq in enumerate(mates, start=1):
            qual = "".join(chr(33 + rng.randint(2, 40)) for _ in seq)
            headers = {
                "": f"@{name}/{mate}",
                "casava_": f"@{name} {mate}:N:0:{BARCODE}",
                "bare_": f"@{name}",
                "tagged_": f"@{name}\tBC:Z:{BARCODE}\tRX:Z:{umi}",
            }
            for kind, header in headers.items():
                files[kind][mate - 1].write(f"{header}\n{seq}\n+\n{qual}\n")
    for pair in files.values():
        for f in pair:
            f.close()
    table.close()


main()
