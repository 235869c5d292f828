"""The generated read files: where each lives and how it is made.

Files are kept between runs: the generator is deterministic, so a directory named by its
parameters and the generator's edition always holds the same files. A change to what the
generator writes raises GENERATOR_EDITION, so that files of an older edition are not reused.
A marker file beside them says that a step finished, so that an interrupted step is redone.
"""

import os
import subprocess
from dataclasses import dataclass
from typing import Callable

# 2: qualities shaped like an instrument's (runs, a few dozen values, a decline toward the end).
GENERATOR_EDITION = 2


@dataclass(frozen=True)
class Pair:
    """Two files of the same reads, the second shuffled and about half reverse-complemented."""

    kind: str  # "plain" (a random 10 Mbp genome), "deep" (a small genome) or "amplicon"
    reads: int  # reads per file


@dataclass(frozen=True)
class ReadFile:
    """One file of a pair, as a command takes it."""

    pair: Pair
    mate: int  # 1 or 2
    # "fastq", "gzip" (level 6), "bgzf" (bgzip, level 6), "bam" (unaligned, samtools import) or
    # "binned" (FASTQ whose qualities are binned to four values, BINNED_QUALITIES)
    form: str = "fastq"
    changed: int = 0  # reads of the second file with one base substituted
    # 1 or 2: the first or the second half of the file's reads, a file of its own (FASTQ only),
    # so that a side of two files holds the same reads as the whole file
    half: int = 0


# The four values that binned qualities take, as current Illumina instruments write them: each
# Phred score of [0, 10), [10, 20), [20, 30) and [30, ...) becomes the value of its bin.
BINNED_QUALITIES = (2, 12, 23, 37)


def binned_qualities_table() -> bytes:
    table = bytearray(range(256))
    for byte in range(33, 256):
        table[byte] = 33 + BINNED_QUALITIES[min(3, (byte - 33) // 10)]
    return bytes(table)


class BenchError(Exception):
    """A failure of the harness or of a measured command; ends the run with a message."""


class DataDirectory:
    PROGRAMS = ("pigz", "bgzip", "samtools")  # what making the files takes beside the generator

    def __init__(self, root: str, generator: str, parameters, say: Callable[[str], None]):
        self.root = root
        self.generator = generator
        self.p = parameters
        self.say = say

    def directory(self, pair: Pair) -> str:
        p = self.p
        names = {
            "plain": f"fastq_L{p.length}_s{p.seed}_N{pair.reads}",
            "deep": f"genome{p.deep_genome}_L{p.length}_s{p.seed}_N{pair.reads}",
            "amplicon": f"amplicons{p.amplicons}x{p.amplicon_length}_L{p.length}_s{p.seed}_N{pair.reads}",
        }
        return os.path.join(self.root, f"e{GENERATOR_EDITION}_{names[pair.kind]}")

    def path(self, f: ReadFile) -> str:
        if f.changed and f.mate == 1:
            # A changed pair shares its first file with the unchanged pair.
            f = ReadFile(f.pair, 1, f.form)
        stem = f"changed{f.changed}_{f.mate}" if f.changed else f"reads_{f.mate}"
        if f.half:
            stem += f"_half{f.half}"
        suffix = {
            "fastq": ".fq",
            "gzip": ".fq.gz",
            "bgzf": ".bgzf.fq.gz",
            "bam": ".bam",
            "binned": ".binned.fq",
        }[f.form]
        return os.path.join(self.directory(f.pair), stem + suffix)

    def make(self, f: ReadFile) -> None:
        self._make_pair(f.pair)
        if f.half:
            if f.form != "fastq" or f.changed:
                raise BenchError("halves come of the unchanged FASTQ files only")
            self._split(f.pair, f.mate)
        elif f.changed and f.mate == 2:
            if f.form != "fastq":
                raise BenchError(f"changed reads come as FASTQ only, not {f.form}")
            self._make_changed(f.pair, f.changed)
        elif f.form in self.COMPRESSORS:
            self._compress(f.pair, f.form)
        elif f.form == "binned":
            self._bin(f.pair)
        elif f.form == "bam":
            if f.mate != 2:
                raise BenchError("only the second file of a pair is imported into BAM")
            self._make_bam(f.pair)

    def _done(self, pair: Pair, marker: str) -> str:
        return os.path.join(self.directory(pair), marker)

    def _generator_options(self, kind: str):
        p = self.p
        return {
            "plain": [],
            "deep": ["-g", str(p.deep_genome)],
            "amplicon": ["-a", str(p.amplicons), "--amplicon-length", str(p.amplicon_length)],
        }[kind]

    def _generate(self, pair: Pair, first: str, second: str, extra) -> None:
        run(
            [
                self.generator,
                "-n",
                str(pair.reads),
                "-l",
                str(self.p.length),
                "-s",
                str(self.p.seed),
            ]
            + self._generator_options(pair.kind)
            + extra
            + ["-1", first, "-2", second]
        )

    def _make_pair(self, pair: Pair) -> None:
        done = self._done(pair, "done")
        if os.path.exists(done):
            return
        self.say(f"generating 2 x {pair.reads} reads ({pair.kind})")
        os.makedirs(self.directory(pair), exist_ok=True)
        self._generate(pair, self.path(ReadFile(pair, 1)), self.path(ReadFile(pair, 2)), [])
        touch(done)

    def _make_changed(self, pair: Pair, k: int) -> None:
        done = self._done(pair, f"changed{k}_done")
        if os.path.exists(done):
            return
        self.say(f"generating 2 x {pair.reads} reads with {k} changed")
        first = os.path.join(self.directory(pair), f"changed{k}_1.fq")
        self._generate(pair, first, self.path(ReadFile(pair, 2, changed=k)), ["-k", str(k)])
        if not same_bytes(first, self.path(ReadFile(pair, 1))):
            raise BenchError("the generator is not deterministic")
        os.remove(first)
        touch(done)

    # The compressors of each compressed form, each on every core: {threads} and {file}.
    COMPRESSORS = {
        "gzip": ("pigz -6", ["pigz", "-6", "-p", "{threads}", "-c", "{file}"]),
        "bgzf": ("bgzip -l 6", ["bgzip", "-l", "6", "-@", "{threads}", "-c", "{file}"]),
    }

    def _compress(self, pair: Pair, form: str) -> None:
        done = self._done(pair, f"{form}_done")
        if os.path.exists(done):
            return
        shown, command = self.COMPRESSORS[form]
        self.say(f"compressing 2 x {pair.reads} reads with {shown}")
        threads = str(len(os.sched_getaffinity(0)))
        for mate in (1, 2):
            plain = self.path(ReadFile(pair, mate))
            run(
                [word.format(threads=threads, file=plain) for word in command],
                stdout=self.path(ReadFile(pair, mate, form)),
            )
        touch(done)

    def _split(self, pair: Pair, mate: int) -> None:
        done = self._done(pair, f"halves_{mate}_done")
        if os.path.exists(done):
            return
        self.say(f"splitting file {mate} of 2 x {pair.reads} reads into halves")
        whole = self.path(ReadFile(pair, mate))
        lines = pair.reads // 2 * 4
        with open(whole, "rb") as source:
            for half in (1, 2):
                with open(self.path(ReadFile(pair, mate, half=half)), "wb") as out:
                    copied = 0
                    for line in source:
                        out.write(line)
                        copied += 1
                        if half == 1 and copied == lines:
                            break
        touch(done)

    def _bin(self, pair: Pair) -> None:
        done = self._done(pair, "binned_done")
        if os.path.exists(done):
            return
        self.say(f"binning the qualities of 2 x {pair.reads} reads")
        table = binned_qualities_table()
        for mate in (1, 2):
            with open(self.path(ReadFile(pair, mate)), "rb") as source, open(
                self.path(ReadFile(pair, mate, "binned")), "wb"
            ) as out:
                for number, line in enumerate(source):
                    out.write(line.translate(table) if number % 4 == 3 else line)
        touch(done)

    def _make_bam(self, pair: Pair) -> None:
        done = self._done(pair, "bam_done")
        if os.path.exists(done):
            return
        self.say(f"importing {pair.reads} reads into BAM with samtools import")
        run(
            [
                "samtools",
                "import",
                "-@",
                str(len(os.sched_getaffinity(0))),
                "-0",
                self.path(ReadFile(pair, 2)),
            ]
            + ["-o", self.path(ReadFile(pair, 2, "bam"))]
        )
        touch(done)


def run(argv, stdout=None) -> None:
    """Runs a step of data making; its failure ends the run."""
    try:
        if stdout is None:
            subprocess.run(argv, check=True)
        else:
            with open(stdout, "wb") as out:
                subprocess.run(argv, check=True, stdout=out)
    except (OSError, subprocess.CalledProcessError) as error:
        raise BenchError(f"'{' '.join(argv)}' failed: {error}") from error


def touch(path: str) -> None:
    with open(path, "w"):
        pass


def same_bytes(a: str, b: str) -> bool:
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x = fa.read(1 << 20)
            if x != fb.read(1 << 20):
                return False
            if not x:
                return True
