"""What `make bench` measures: its parameters, the scenarios with their commands, the checks made
before timing, the goals, and the tables and plot the report draws from them.

Everything here is data for bench.py; change a goal or a scenario here, not there.
"""

from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple, Union

from datasets import Pair, ReadFile
from metrics import (
    Column,
    Flatness,
    Goal,
    Median,
    PeakMiB,
    PeakPerSequenceByte,
    Ratio,
    RunCount,
)


@dataclass(frozen=True)
class Parameter:
    name: str
    variable: str  # the environment variable that sets it
    full: Union[int, str, Tuple[int, ...]]
    quick: Union[int, str, Tuple[int, ...]]
    meaning: str


PARAMETERS = [
    Parameter("runs", "BENCH_RUNS", 5, 3, "timed rounds per scenario"),
    Parameter("large_runs", "BENCH_LARGE_RUNS", 3, 2, "timed rounds of the large scenarios"),
    Parameter(
        "pipeline_large_runs",
        "BENCH_PIPELINE_LARGE_RUNS",
        1,
        1,
        "timed runs of the pipeline on the large pair",
    ),
    Parameter("reads", "BENCH_READS", 1000000, 20000, "reads per file of the 1M scenarios"),
    Parameter(
        "sizes",
        "BENCH_SIZES",
        (250000, 500000, 1000000, 2000000, 4000000),
        (5000, 10000, 20000, 40000),
        "reads per file of the scaling series",
    ),
    Parameter(
        "inmem_reads",
        "BENCH_INMEM_READS",
        10000000,
        50000,
        "reads per file of the in-memory, deep and amplicon scenarios",
    ),
    Parameter(
        "large_reads",
        "BENCH_LARGE_READS",
        20000000,
        200000,
        "reads per file of the large scenarios",
    ),
    Parameter(
        "curve_sizes",
        "BENCH_CURVE_SIZES",
        (1000000, 2000000, 4000000, 10000000, 20000000),
        (20000, 50000, 100000, 200000),
        "reads per file of the curve under the memory budget",
    ),
    Parameter(
        "memory", "BENCH_MEMORY", "1G", "16M", "the budget of the large scenarios and the curve"
    ),
    Parameter("length", "BENCH_LENGTH", 150, 150, "read length"),
]

# Not settable: the checks and the report's text rest on them.
FIXED = {
    "seed": 1,
    "changed_reads": 1,  # reads changed in the pair the checks find different
    "listed_reads": 1000,  # reads changed in the pair whose differences are listed
    # Deep coverage: a genome the size of a small virus's. Amplicons: a panel of a few hundred.
    "deep_genome": 30000,
    "amplicons": 300,
    "amplicon_length": 400,
}

SCENARIOS = [
    "scaling",
    "gzip",
    "bgzf",
    "inmem",
    "deep",
    "amplicon",
    "large",
    "large_gzip",
    "curve",
    "cores2",
    "differences",
    "bam",
    "digest",
    "digest_gzip",
    "inmem_gzip",
    "digest_inmem_gzip",
    "digest_bam",
    "names",
    "names_large",
    "sides",
    "why_large",
]

# Command labels, as goals and tables refer to them.
TOOL = "CanonicalCompare"
TOOL_Q = "CanonicalCompare -q"
TOOL_Q_BINNED = "CanonicalCompare -q, qualities binned"
SUM = "seqkit sum"
PIPE = "pipeline"
CAT = "cat"
IGZIP = "igzip -dc"
GZIP_TOOL = "CanonicalCompare on gzip"  # beside the tool on the same reads in another container
DIGEST = "CanonicalCompare --digest"
BAMSEQCHKSUM = "bamseqchksum"
TOOL_NAMES = "CanonicalCompare --names"
TWO_FILES = "CanonicalCompare, a side of two files"
TOOL_2CORES = "CanonicalCompare, 2 cores"
TWO_FILES_2CORES = "CanonicalCompare, a side of two files, 2 cores"
WHY = "with -d --why"
WHY_SMALL = "with -d --why under 64M"  # the differing reads paired up in rounds from the temp dir


@dataclass
class Command:
    label: str
    shown: str  # as the report shows it
    argv: List[Union[str, ReadFile]]
    rounds: int  # timed rounds; one means no warm-up either (the slow pipeline on the large pair)
    status: int = 0  # the exit status expected of every run
    stdin: Optional[ReadFile] = None
    summary: Optional[str] = None  # the --summary file it writes, whose phase times are kept


@dataclass
class Group:
    """One timed set of commands on one pair, run in interleaved rounds."""

    key: str
    scenario: str  # as BENCH_ONLY names it
    title: str  # of its table in the detailed results
    reads: int  # per file
    commands: List[Command]
    summary: Optional[str] = None  # its row of the summary table
    detail: bool = True  # gets a table in the detailed results
    listing: Optional[str] = None  # a file the commands write, one read a line below a header
    note: str = ""  # below its detailed table; {listed} is the reads the listing named


@dataclass
class Check:
    """A command run once before timing, and the status it must end with."""

    what: str
    argv: List[Union[str, ReadFile]]
    status: int
    scenario: Optional[str] = None  # made only when this scenario runs


@dataclass
class Paths:
    tool: str
    pipeline: str
    run_dir: str


def millions(n: int) -> str:
    return f"{n / 1e6:g}M"


def size_mib(size: str) -> float:
    """A size as --memory and sort -S take it (K, M, G, T: powers of 1024), in MiB."""
    units = {"K": 1 / 1024, "M": 1, "G": 1024, "T": 1048576}
    unit = size[-1:].upper()
    if unit in units:
        return float(size[:-1]) * units[unit]
    return float(size) / 1048576


def roomy_budget(p, n: int) -> str:
    """A budget well above what n reads of both files take in memory, so that no run is written."""
    return f"{n * p.length * 2 * 4 / 1048576 + 256:.0f}M"


def pair_files(pair: Pair, form: str = "fastq") -> List[ReadFile]:
    return [ReadFile(pair, 1, form), ReadFile(pair, 2, form)]


def tool_command(
    paths, label, shown_options, options, files, rounds, status=0, prefix=(), after=(), summary=None
):
    """The tool on a pair; with `summary`, a file that each run's summary goes to, for its phase
    times."""
    asked = ["--summary", summary] if summary else []
    return Command(
        label,
        f"`{' '.join(list(prefix) + [TOOL, shown_options])}`",
        list(prefix)
        + [paths.tool]
        + options
        + ["-1", files[0], "-2", files[1]]
        + list(after)
        + asked,
        rounds,
        status,
        summary=summary,
    )


def sum_command(files, rounds, prefix=()):
    return Command(
        SUM,
        f"`{' '.join(list(prefix) + ['seqkit sum -j 2 A B'])}`",
        list(prefix) + ["seqkit", "sum", "-j", "2"] + files,
        rounds,
    )


def cat_command(files, rounds, prefix=()):
    return Command(
        CAT, f"`{' '.join(list(prefix) + ['cat A B'])}`", list(prefix) + ["cat"] + files, rounds
    )


def igzip_command(files, rounds, prefix=()):
    # One file: the tool decompresses both files of a pair at once, so one file's decompression
    # is what it can at best take.
    return Command(
        IGZIP,
        f"`{' '.join(list(prefix) + ['igzip -dc A'])}`",
        list(prefix) + ["igzip", "-dc", files[0]],
        rounds,
    )


def pipeline_command(paths, files, rounds, memory=None):
    sort_options = ["-S", memory] if memory else []
    shown = " ".join(["pipeline_compare.sh"] + sort_options + ["A", "B"])
    return Command(PIPE, f"`{shown}`", [paths.pipeline] + sort_options + files, rounds)


def main_pair(p) -> Pair:
    return Pair("plain", p.reads)


def curve_point(p, wanted, n: int) -> str:
    """The curve's point at the large size is the large scenario's run, when that runs too."""
    if n == p.large_reads and "large" in wanted:
        return f"large_{p.large_reads}"
    return f"curve_{n}"


def groups(p, wanted: Sequence[str], paths: Paths) -> List[Group]:
    """The timed groups of the wanted scenarios, in the order they run."""
    found = []
    runs, large_runs = p.runs, p.large_runs
    m, mi, ml = millions(p.reads), millions(p.inmem_reads), millions(p.large_reads)
    main = main_pair(p)
    if "scaling" in wanted:
        for n in p.sizes:
            files = pair_files(Pair("plain", n))
            found.append(
                Group(
                    f"plain_{n}",
                    "scaling",
                    f"2 × {millions(n)} reads × {p.length} bp, FASTQ",
                    n,
                    [
                        tool_command(paths, TOOL, "-1 A -2 B", [], files, runs),
                        sum_command(files, runs),
                        pipeline_command(paths, files, runs),
                        cat_command(files, runs),
                    ],
                    summary=f"2 × {millions(n)} reads, FASTQ",
                    detail=n == p.reads,
                )
            )
    if "gzip" in wanted:
        files = pair_files(main, "gzip")
        found.append(
            Group(
                f"gzip_{p.reads}",
                "gzip",
                f"2 × {m} reads × {p.length} bp, FASTQ, gzip level 6",
                p.reads,
                [
                    tool_command(paths, TOOL, "-1 A -2 B", [], files, runs),
                    sum_command(files, runs),
                    pipeline_command(paths, files, runs),
                    cat_command(files, runs),
                    igzip_command(files, runs),
                ],
                summary=f"2 × {m} reads, FASTQ, gzip -6",
            )
        )
    if "inmem_gzip" in wanted:
        files = pair_files(Pair("plain", p.inmem_reads), "gzip")
        found.append(
            Group(
                f"inmem_gzip_{p.inmem_reads}",
                "inmem_gzip",
                f"2 × {mi} reads × {p.length} bp, FASTQ, gzip level 6, in memory",
                p.inmem_reads,
                [
                    tool_command(paths, TOOL, "-1 A -2 B", [], files, runs),
                    igzip_command(files, runs),
                ],
                summary=f"2 × {mi} reads, FASTQ, gzip -6, in memory",
            )
        )
    if "bgzf" in wanted:
        files = pair_files(main, "bgzf")
        found.append(
            Group(
                f"bgzf_{p.reads}",
                "bgzf",
                f"2 × {m} reads × {p.length} bp, FASTQ, BGZF (`bgzip -l 6`) against plain gzip",
                p.reads,
                [
                    tool_command(paths, TOOL, "-1 A.bgzf -2 B.bgzf", [], files, runs),
                    tool_command(
                        paths, GZIP_TOOL, "-1 A.gz -2 B.gz", [], pair_files(main, "gzip"), runs
                    ),
                    cat_command(files, runs),
                    igzip_command(files, runs),
                ],
                summary=f"2 × {m} reads, FASTQ, BGZF",
                note="`cat` and `igzip -dc` read the BGZF files.",
            )
        )
    in_memory = {
        "inmem": (
            Pair("plain", p.inmem_reads),
            f"2 × {mi} reads × {p.length} bp, FASTQ, in memory",
            f"2 × {mi} reads, FASTQ, in memory",
        ),
        "deep": (
            Pair("deep", p.inmem_reads),
            f"2 × {mi} reads × {p.length} bp from a {p.deep_genome} bp genome, in memory",
            f"2 × {mi} reads, deep coverage, in memory",
        ),
        "amplicon": (
            Pair("amplicon", p.inmem_reads),
            f"2 × {mi} reads × {p.length} bp from {p.amplicons} amplicons, in memory",
            f"2 × {mi} reads, {p.amplicons} amplicons, in memory",
        ),
    }
    budget = roomy_budget(p, p.inmem_reads)
    for kind, (pair, title, summary) in in_memory.items():
        if kind not in wanted:
            continue
        files = pair_files(pair)
        found.append(
            Group(
                f"{kind}_{p.inmem_reads}",
                kind,
                title,
                p.inmem_reads,
                [
                    tool_command(
                        paths,
                        TOOL,
                        f"--memory {budget} -1 A -2 B",
                        ["--memory", budget],
                        files,
                        runs,
                        summary=f"{paths.run_dir}/phases.json" if kind == "inmem" else None,
                    ),
                    sum_command(files, runs),
                    cat_command(files, runs),
                ]
                # The same records with their qualities, in the same rounds; and with their
                # qualities binned to four values, which the held records code in two bits.
                + (
                    [
                        tool_command(
                            paths,
                            TOOL_Q,
                            f"-q --memory {budget} -1 A -2 B",
                            ["-q", "--memory", budget],
                            files,
                            runs,
                        ),
                        tool_command(
                            paths,
                            TOOL_Q_BINNED,
                            f"-q --memory {budget} -1 A.binned -2 B.binned",
                            ["-q", "--memory", budget],
                            pair_files(pair, "binned"),
                            runs,
                        ),
                    ]
                    if kind == "inmem"
                    else []
                ),
                summary=summary,
            )
        )
    large = Pair("plain", p.large_reads)
    memory = ["--memory", p.memory]
    if "large" in wanted:
        files = pair_files(large)
        found.append(
            Group(
                f"large_{p.large_reads}",
                "large",
                f"2 × {ml} reads × {p.length} bp, FASTQ, `--memory {p.memory}`",
                p.large_reads,
                [
                    tool_command(
                        paths, TOOL, f"--memory {p.memory} -1 A -2 B", memory, files, large_runs
                    ),
                    sum_command(files, large_runs),
                    pipeline_command(paths, files, p.pipeline_large_runs, p.memory),
                    cat_command(files, large_runs),
                    tool_command(
                        paths,
                        TOOL_Q,
                        f"-q --memory {p.memory} -1 A -2 B",
                        ["-q"] + memory,
                        files,
                        large_runs,
                    ),
                ],
                summary=f"2 × {ml} reads, FASTQ, `--memory {p.memory}`",
            )
        )
    if "large_gzip" in wanted:
        files = pair_files(large, "gzip")
        found.append(
            Group(
                f"large_gzip_{p.large_reads}",
                "large_gzip",
                f"2 × {ml} reads × {p.length} bp, FASTQ, gzip level 6, `--memory {p.memory}`",
                p.large_reads,
                [
                    tool_command(
                        paths, TOOL, f"--memory {p.memory} -1 A -2 B", memory, files, large_runs
                    ),
                    sum_command(files, large_runs),
                    cat_command(files, large_runs),
                    igzip_command(files, large_runs),
                ],
                summary=f"2 × {ml} reads, FASTQ, gzip -6, `--memory {p.memory}`",
            )
        )
    if "curve" in wanted:
        for n in p.curve_sizes:
            if curve_point(p, wanted, n) != f"curve_{n}":
                continue
            files = pair_files(Pair("plain", n))
            found.append(
                Group(
                    f"curve_{n}",
                    "curve",
                    f"2 × {millions(n)} reads × {p.length} bp, FASTQ, `--memory {p.memory}`",
                    n,
                    [
                        tool_command(
                            paths, TOOL, f"--memory {p.memory} -1 A -2 B", memory, files, runs
                        ),
                        cat_command(files, runs),
                    ],
                    detail=False,
                )
            )
    if "cores2" in wanted:
        files = pair_files(main)
        two = ("taskset", "-c", "0,1")
        found.append(
            Group(
                f"cores2_{p.reads}",
                "cores2",
                f"2 × {m} reads × {p.length} bp, FASTQ, on 2 cores",
                p.reads,
                [
                    tool_command(paths, TOOL, "-1 A -2 B", [], files, runs, prefix=two),
                    sum_command(files, runs, prefix=two),
                    cat_command(files, runs, prefix=two),
                ],
                summary=f"2 × {m} reads, FASTQ, 2 cores",
            )
        )
    if "differences" in wanted:
        files = [ReadFile(main, 1), ReadFile(main, 2, changed=p.listed_reads)]
        listing = f"{paths.run_dir}/differences.tsv"
        found.append(
            Group(
                f"differences_{p.reads}",
                "differences",
                f"2 × {m} reads × {p.length} bp, {p.listed_reads} reads changed: the cost of `--differences`",
                p.reads,
                [
                    tool_command(paths, "without -d", "-1 A -2 B", [], files, runs, status=1),
                    tool_command(
                        paths,
                        "with -d",
                        "-1 A -2 B -d FILE",
                        [],
                        files,
                        runs,
                        status=1,
                        after=["-d", listing],
                    ),
                    tool_command(
                        paths,
                        WHY,
                        "-1 A -2 B -d FILE --why",
                        [],
                        files,
                        runs,
                        status=1,
                        after=["-d", listing, "--why"],
                    ),
                    cat_command(files, runs),
                ],
                listing=listing,
                note="The listing goes to a file; it named {listed} reads (each changed read is one missing and one\n"
                "new canonical read, unless a change met another read).",
            )
        )
    if "why_large" in wanted:
        files = [ReadFile(main, 1), ReadFile(main, 2, changed=p.reads // 10)]
        found.append(
            Group(
                f"why_large_{p.reads}",
                "why_large",
                f"2 × {m} reads × {p.length} bp, 10 % of reads changed, `--memory {p.memory}`: "
                "`-d --why`",
                p.reads,
                [
                    tool_command(
                        paths,
                        WHY,
                        f"--memory {p.memory} -1 A -2 B -d FILE --why",
                        ["--memory", p.memory],
                        files,
                        large_runs,
                        status=1,
                        after=["-d", f"{paths.run_dir}/why.tsv", "--why"],
                    ),
                    tool_command(
                        paths,
                        WHY_SMALL,
                        "--memory 64M -1 A -2 B -d FILE --why",
                        ["--memory", "64M"],
                        files,
                        large_runs,
                        status=1,
                        after=["-d", f"{paths.run_dir}/why.tsv", "--why"],
                    ),
                ],
                detail=False,
            )
        )
    found += digest_groups(p, wanted, paths)
    found += record_groups(p, wanted, paths)
    if "bam" in wanted:
        first = ReadFile(main, 1)
        bam = ReadFile(main, 2, "bam")
        found.append(
            Group(
                f"bam_{p.reads}",
                "bam",
                f"2 × {m} reads × {p.length} bp: FASTQ against its BAM (`samtools import`)",
                p.reads,
                [
                    tool_command(paths, "FASTQ vs BAM", "-1 A.fq -2 B.bam", [], [first, bam], runs),
                    tool_command(
                        paths,
                        "FASTQ vs gzip FASTQ",
                        "-1 A.fq -2 B.fq.gz",
                        [],
                        [first, ReadFile(main, 2, "gzip")],
                        runs,
                    ),
                    Command(
                        "bamseqchksum", "`bamseqchksum < B.bam`", ["bamseqchksum"], runs, stdin=bam
                    ),
                    cat_command([first, bam], runs),
                ],
            )
        )
    return found


def record_groups(p, wanted: Sequence[str], paths: Paths) -> List[Group]:
    """Issue 28: records compared with their names, and a side given as two files."""
    found = []
    runs, large_runs = p.runs, p.large_runs
    mi, ml = millions(p.inmem_reads), millions(p.large_reads)
    inmem = Pair("plain", p.inmem_reads)
    if "names" in wanted:
        files = pair_files(inmem)
        budget = roomy_budget(p, p.inmem_reads)
        roomy = ["--memory", budget]
        found.append(
            Group(
                f"names_{p.inmem_reads}",
                "names",
                f"2 × {mi} reads × {p.length} bp, FASTQ, in memory: `--names`",
                p.inmem_reads,
                [
                    tool_command(paths, TOOL, f"--memory {budget} -1 A -2 B", roomy, files, runs),
                    tool_command(
                        paths,
                        TOOL_NAMES,
                        f"--names --memory {budget} -1 A -2 B",
                        ["--names"] + roomy,
                        files,
                        runs,
                    ),
                    cat_command(files, runs),
                    # It reads BAM alone: the second file's reads, names and flags as samtools
                    # import stores them.
                    Command(
                        BAMSEQCHKSUM,
                        "`bamseqchksum < B.bam`",
                        ["bamseqchksum"],
                        runs,
                        stdin=ReadFile(inmem, 2, "bam"),
                    ),
                ],
                note="`samtools checksum` (samtools 1.22 and later), which checks names too, is not "
                "in Debian 12 (samtools 1.16); `bamseqchksum` reads BAM only, so it digests the "
                "BAM of the second file (`samtools import`).",
            )
        )
    if "names_large" in wanted:
        large = Pair("plain", p.large_reads)
        files = pair_files(large)
        memory = ["--memory", p.memory]
        found.append(
            Group(
                f"names_large_{p.large_reads}",
                "names_large",
                f"2 × {ml} reads × {p.length} bp, FASTQ, `--memory {p.memory}`: `--names`",
                p.large_reads,
                [
                    tool_command(
                        paths, TOOL, f"--memory {p.memory} -1 A -2 B", memory, files, large_runs
                    ),
                    tool_command(
                        paths,
                        TOOL_NAMES,
                        f"--names --memory {p.memory} -1 A -2 B",
                        ["--names"] + memory,
                        files,
                        large_runs,
                    ),
                    cat_command(files, large_runs),
                    Command(
                        BAMSEQCHKSUM,
                        "`bamseqchksum < B.bam`",
                        ["bamseqchksum"],
                        large_runs,
                        stdin=ReadFile(large, 2, "bam"),
                    ),
                ],
            )
        )
    if "sides" in wanted:
        files = pair_files(inmem)
        halves = [ReadFile(inmem, 1, half=1), ReadFile(inmem, 1, half=2)]
        budget = roomy_budget(p, p.inmem_reads)
        roomy = ["--memory", budget]
        two = ("taskset", "-c", "0,1")

        def two_files(label, prefix=()):
            shown = " ".join(list(prefix) + [TOOL, f"--memory {budget} -1 A1 A2 -2 B"])
            argv = list(prefix) + [paths.tool] + roomy + ["-1"] + halves + ["-2", files[1]]
            return Command(label, f"`{shown}`", argv, runs)

        found.append(
            Group(
                f"sides_{p.inmem_reads}",
                "sides",
                f"2 × {mi} reads × {p.length} bp, FASTQ, in memory: the first file as its two "
                "halves",
                p.inmem_reads,
                [
                    tool_command(paths, TOOL, f"--memory {budget} -1 A -2 B", roomy, files, runs),
                    two_files(TWO_FILES),
                    tool_command(
                        paths,
                        TOOL_2CORES,
                        f"--memory {budget} -1 A -2 B",
                        roomy,
                        files,
                        runs,
                        prefix=two,
                    ),
                    two_files(TWO_FILES_2CORES, two),
                    cat_command(files, runs),
                ],
                note="A1 and A2 are the first and the second half of A's reads.",
            )
        )
    return found


def record_goals(p) -> List[Goal]:
    mi, ml = millions(p.inmem_reads), millions(p.large_reads)
    names, large = f"names_{p.inmem_reads}", f"names_large_{p.large_reads}"
    sides = f"sides_{p.inmem_reads}"
    budget = size_mib(p.memory)
    beside_bamseqchksum = (("bamseqchksum", Median(BAMSEQCHKSUM, names), 2),)
    return [
        Goal(
            "28",
            "`--names` time ≤ 1.5 × without it",
            f"2 × {mi}, in memory",
            Ratio(Median(TOOL_NAMES, names), Median(TOOL, names)),
            "<=",
            1.5,
            shown="{value} × (`bamseqchksum` on B.bam alone: {bamseqchksum} s)",
            extras=beside_bamseqchksum,
        ),
        Goal(
            "28",
            "`--names` peak RSS ≤ 1.1 × (bases + name bytes)",
            f"2 × {mi}, in memory",
            PeakPerSequenceByte(TOOL_NAMES, names, names=True),
            "<=",
            1.1,
        ),
        Goal(
            "28",
            f"`--names` peak RSS ≤ budget + 64 MiB ({budget + 64:.0f} MiB)",
            f"2 × {ml}, `--memory {p.memory}`",
            PeakMiB(TOOL_NAMES, large),
            "<=",
            budget + 64,
            shown="{value} MiB",
            decimals=0,
        ),
        Goal(
            "28",
            "`--names` time ≤ 1.6 × without it",
            f"2 × {ml}, `--memory {p.memory}`",
            Ratio(Median(TOOL_NAMES, large), Median(TOOL, large)),
            "<=",
            1.6,
            shown="{value} × (`bamseqchksum` on B.bam alone: {bamseqchksum} s)",
            extras=(("bamseqchksum", Median(BAMSEQCHKSUM, large), 2),),
        ),
        Goal(
            "28",
            "a side of two files: time ≤ 1.05 × the same reads in one file",
            f"2 × {mi}, in memory",
            Ratio(Median(TWO_FILES, sides), Median(TOOL, sides)),
            "<=",
            1.05,
        ),
        Goal(
            "28",
            "a side of two files: time ≤ 1.05 × the same reads in one file, both on 2 cores",
            f"2 × {mi}, in memory, `taskset -c 0,1`",
            Ratio(Median(TWO_FILES_2CORES, sides), Median(TOOL_2CORES, sides)),
            "<=",
            1.05,
        ),
    ]


def digest_command(paths, files, rounds):
    """--digest of one file or two; its lines go to standard output, which the harness drops."""
    shown = " ".join(["-1 A", "-2 B"][: len(files)])
    argv = [paths.tool, "--digest"]
    for option, file in zip(["-1", "-2"], files):
        argv += [option, file]
    return Command(DIGEST, f"`{TOOL} --digest {shown}`", argv, rounds)


def digest_groups(p, wanted: Sequence[str], paths: Paths) -> List[Group]:
    """Issue 15: digests stream the reads, so that reading or decompressing them is the limit."""
    found = []
    runs = p.runs
    m, mi = millions(p.reads), millions(p.inmem_reads)
    if "digest" in wanted:
        files = pair_files(Pair("plain", p.inmem_reads))
        found.append(
            Group(
                f"digest_{p.inmem_reads}",
                "digest",
                f"2 × {mi} reads × {p.length} bp, FASTQ: `--digest`",
                p.inmem_reads,
                [
                    digest_command(paths, files, runs),
                    sum_command(files, runs),
                    cat_command(files, runs),
                ],
                summary=f"2 × {mi} reads, FASTQ, `--digest`",
            )
        )
    if "digest_gzip" in wanted:
        files = pair_files(main_pair(p), "gzip")
        found.append(
            Group(
                f"digest_gzip_{p.reads}",
                "digest_gzip",
                f"2 × {m} reads × {p.length} bp, FASTQ, gzip level 6: `--digest`",
                p.reads,
                [
                    digest_command(paths, files, runs),
                    igzip_command(files, runs),
                    cat_command(files, runs),
                ],
                summary=f"2 × {m} reads, FASTQ, gzip -6, `--digest`",
            )
        )
    if "digest_inmem_gzip" in wanted:
        files = pair_files(Pair("plain", p.inmem_reads), "gzip")
        found.append(
            Group(
                f"digest_inmem_gzip_{p.inmem_reads}",
                "digest_inmem_gzip",
                f"2 × {mi} reads × {p.length} bp, FASTQ, gzip level 6: `--digest`",
                p.inmem_reads,
                [
                    digest_command(paths, files, runs),
                    igzip_command(files, runs),
                ],
                summary=f"2 × {mi} reads, FASTQ, gzip -6, `--digest`",
            )
        )
    if "digest_bam" in wanted:
        bam = ReadFile(main_pair(p), 2, "bam")
        found.append(
            Group(
                f"digest_bam_{p.reads}",
                "digest_bam",
                f"{m} reads × {p.length} bp, BAM (`samtools import`): `--digest`",
                p.reads,
                [
                    digest_command(paths, [bam], runs),
                    Command(
                        BAMSEQCHKSUM, "`bamseqchksum < A.bam`", ["bamseqchksum"], runs, stdin=bam
                    ),
                    Command(CAT, "`cat A.bam`", ["cat", bam], runs),
                ],
            )
        )
    return found


def digest_goals(p) -> List[Goal]:
    mi, m = millions(p.inmem_reads), millions(p.reads)
    plain, gzip, bam = f"digest_{p.inmem_reads}", f"digest_gzip_{p.reads}", f"digest_bam_{p.reads}"
    return [
        Goal(
            "15",
            "`--digest` time ≤ 3 × `cat A B`",
            f"2 × {mi}, FASTQ",
            Ratio(Median(DIGEST, plain), Median(CAT, plain)),
            "<=",
            3,
        ),
        Goal(
            "15",
            "`--digest` time ≤ 0.3 × `seqkit sum -j 2`",
            f"2 × {mi}, FASTQ",
            Ratio(Median(DIGEST, plain), Median(SUM, plain)),
            "<=",
            0.3,
        ),
        Goal(
            "15",
            "`--digest` peak RSS ≤ 64 MiB",
            f"2 × {mi}, FASTQ",
            PeakMiB(DIGEST, plain),
            "<=",
            64,
            shown="{value} MiB",
            decimals=0,
        ),
        Goal(
            "15",
            "`--digest` time ≤ 1.3 × `igzip -dc A`",
            f"2 × {m}, gzip",
            Ratio(Median(DIGEST, gzip), Median(IGZIP, gzip)),
            "<=",
            1.3,
        ),
        Goal(
            "15",
            "`--digest` time ≤ 0.3 × `bamseqchksum`",
            f"{m}, BAM",
            Ratio(Median(DIGEST, bam), Median(BAMSEQCHKSUM, bam)),
            "<=",
            0.3,
        ),
    ]


def checks(p, paths: Paths) -> List[Check]:
    """Before any timing: the pair meant to agree does, the pair with a substituted base does not."""
    main = main_pair(p)
    first, second = pair_files(main)
    changed = ReadFile(main, 2, changed=p.changed_reads)
    k = p.changed_reads
    return [
        Check(
            "CanonicalCompare finds the shuffled pair equal",
            [paths.tool, "-1", first, "-2", second],
            0,
        ),
        Check(
            f"CanonicalCompare finds the pair with {k} changed read(s) different",
            [paths.tool, "-1", first, "-2", changed],
            1,
        ),
        Check(
            f"CanonicalCompare under --memory 8M (the least budget it takes) finds the pair with {k}"
            " changed read(s) different",
            [paths.tool, "--memory", "8M", "-1", first, "-2", changed],
            1,
        ),
        Check("the pipeline finds the shuffled pair equal", [paths.pipeline, first, second], 0),
        Check(
            f"the pipeline finds the pair with {k} changed read(s) different",
            [paths.pipeline, first, changed],
            1,
        ),
        Check(
            "CanonicalCompare finds FASTQ and its BAM equal",
            [paths.tool, "-1", first, "-2", ReadFile(main, 2, "bam")],
            0,
            scenario="bam",
        ),
        Check(
            "CanonicalCompare --digest finds the shuffled pair equal",
            [paths.tool, "--digest", "-1", first, "-2", second],
            0,
            scenario="digest",
        ),
        Check(
            f"CanonicalCompare --digest finds the pair with {k} changed read(s) different",
            [paths.tool, "--digest", "-1", first, "-2", changed],
            1,
            scenario="digest",
        ),
    ]


def digest_probe(p) -> List[Union[str, ReadFile]]:
    """seqkit sum on the shuffled pair: a line a file, the digest first. The report says whether the
    two digests agree, as seqkit sum hashes reads single-stranded."""
    return ["seqkit", "sum", "-j", "2"] + pair_files(main_pair(p))


def goals(p, wanted: Sequence[str]) -> List[Goal]:
    """The goals, in the order the report lists them; a goal is listed when its groups were run."""
    m, mi, ml = millions(p.reads), millions(p.inmem_reads), millions(p.large_reads)
    budget = size_mib(p.memory)
    large = f"large_{p.large_reads}"
    found = [
        Goal(
            "9, 17",
            f"peak RSS ≤ budget + 64 MiB ({budget + 64:.0f} MiB)",
            f"2 × {ml}, `--memory {p.memory}`",
            PeakMiB(TOOL, large),
            "<=",
            budget + 64,
            shown="{value} MiB",
            decimals=0,
        ),
        Goal(
            "9",
            "time ≤ 1.2 × `seqkit sum -j 2`",
            f"2 × {ml}, `--memory {p.memory}`",
            Ratio(Median(TOOL, large), Median(SUM, large)),
            "<=",
            1.2,
        ),
        Goal(
            "9",
            f"≥ 5 × faster than the pipeline with `sort -S {p.memory}`",
            f"2 × {ml}, `--memory {p.memory}`",
            Ratio(Median(PIPE, large), Median(TOOL, large)),
            ">=",
            5,
            shown="{value} × ({runs} run(s) of the pipeline)",
            extras=(("runs", RunCount(PIPE, large), 0),),
        ),
        Goal(
            "9",
            "time ≤ 0.6 × `seqkit sum -j 2`",
            f"2 × {ml}, gzip, `--memory {p.memory}`",
            Ratio(
                Median(TOOL, f"large_gzip_{p.large_reads}"),
                Median(SUM, f"large_gzip_{p.large_reads}"),
            ),
            "<=",
            0.6,
        ),
    ]
    in_memory = {
        "inmem": f"2 × {mi}, in memory",
        "deep": f"2 × {mi}, deep coverage ({p.deep_genome} bp genome), in memory",
        "amplicon": f"2 × {mi}, {p.amplicons} amplicons, in memory",
    }
    for kind, scenario in in_memory.items():
        key = f"{kind}_{p.inmem_reads}"
        found += [
            Goal(
                "9",
                "time ≤ 0.9 × `seqkit sum -j 2`",
                scenario,
                Ratio(Median(TOOL, key), Median(SUM, key)),
                "<=",
                0.9,
            ),
            Goal(
                "9",
                "peak RSS ≤ 1.2 × sequence bytes",
                scenario,
                PeakPerSequenceByte(TOOL, key),
                "<=",
                1.2,
            ),
        ]
    cores2 = f"cores2_{p.reads}"
    differences = f"differences_{p.reads}"
    bam = f"bam_{p.reads}"
    found += [
        Goal(
            "9",
            "time ≤ 1.0 × `seqkit sum -j 2`, both on 2 cores",
            f"2 × {m}, `taskset -c 0,1`",
            Ratio(Median(TOOL, cores2), Median(SUM, cores2)),
            "<=",
            1.0,
        ),
        Goal(
            "9",
            "time per million reads flat once runs are written (slowest ≤ 1.2 × fastest)",
            f"{millions(p.curve_sizes[0])}–{millions(p.curve_sizes[-1])}, `--memory {p.memory}`",
            Flatness(
                TOOL, tuple(curve_point(p, wanted, n) for n in p.curve_sizes), int(budget * 1048576)
            ),
            "<=",
            1.2,
        ),
        Goal(
            "10",
            "`--differences` adds ≤ 10 % to the time",
            f"2 × {m}, {p.listed_reads} reads changed",
            Ratio(Median("with -d", differences), Median("without -d", differences)),
            "<=",
            1.10,
        ),
        Goal(
            "11",
            "FASTQ vs its BAM no slower than FASTQ vs its gzip FASTQ",
            f"2 × {m}",
            Ratio(Median("FASTQ vs BAM", bam), Median("FASTQ vs gzip FASTQ", bam)),
            "<=",
            1.0,
            shown="{value} × (`bamseqchksum` on the BAM alone: {bamseqchksum} s)",
            extras=(("bamseqchksum", Median("bamseqchksum", bam), 2),),
        ),
    ]
    found += [
        Goal(
            "29",
            "`-d --why` time ≤ 1.1 × `-d`",
            f"2 × {m}, {p.listed_reads} reads changed",
            Ratio(Median(WHY, differences), Median("with -d", differences)),
            "<=",
            1.10,
        ),
        Goal(
            "29",
            f"`-d --why` peak RSS ≤ budget + 64 MiB ({budget + 64:.0f} MiB)",
            f"2 × {m}, 10 % of reads changed, `--memory {p.memory}`",
            PeakMiB(WHY, f"why_large_{p.reads}"),
            "<=",
            budget + 64,
            shown="{value} MiB",
            decimals=0,
        ),
    ]
    found += machine_limit_goals(p, wanted)
    found += quality_goals(p)
    found += digest_goals(p)
    found += record_goals(p)
    found += parallel_gzip_goals(p)
    return found


def parallel_gzip_goals(p) -> List[Goal]:
    """Issue 31: one gzip member inflated and parsed on several cores, against one core's igzip."""
    m, mi = millions(p.reads), millions(p.inmem_reads)
    gzip, inmem = f"gzip_{p.reads}", f"inmem_gzip_{p.inmem_reads}"
    digest = f"digest_inmem_gzip_{p.inmem_reads}"
    return [
        Goal(
            "31",
            "time ≤ 0.6 × `igzip -dc A`",
            f"2 × {m}, gzip",
            Ratio(Median(TOOL, gzip), Median(IGZIP, gzip)),
            "<=",
            0.6,
        ),
        Goal(
            "31",
            "time ≤ 0.5 × `igzip -dc A`",
            f"2 × {mi}, gzip, in memory",
            Ratio(Median(TOOL, inmem), Median(IGZIP, inmem)),
            "<=",
            0.5,
        ),
        Goal(
            "31",
            "`--digest` time ≤ 0.5 × `igzip -dc A`",
            f"2 × {mi}, gzip",
            Ratio(Median(DIGEST, digest), Median(IGZIP, digest)),
            "<=",
            0.5,
        ),
    ]


def quality_goals(p) -> List[Goal]:
    """Issue 14: the comparison with qualities against the same run without them."""
    mi, ml = millions(p.inmem_reads), millions(p.large_reads)
    inmem, large = f"inmem_{p.inmem_reads}", f"large_{p.large_reads}"
    budget = size_mib(p.memory)
    return [
        Goal(
            "14",
            "`-q` time ≤ 1.5 × without `-q`",
            f"2 × {mi}, in memory",
            Ratio(Median(TOOL_Q, inmem), Median(TOOL, inmem)),
            "<=",
            1.5,
        ),
        Goal(
            "14",
            "`-q` peak RSS ≤ 1.2 × (bases + quality bytes)",
            f"2 × {mi}, in memory",
            PeakPerSequenceByte(TOOL_Q, inmem, qualities=True),
            "<=",
            1.2,
        ),
        Goal(
            "14",
            "`-q` time ≤ 1.6 × without `-q`",
            f"2 × {ml}, `--memory {p.memory}`",
            Ratio(Median(TOOL_Q, large), Median(TOOL, large)),
            "<=",
            1.6,
        ),
        Goal(
            "14",
            f"`-q` peak RSS ≤ budget + 64 MiB ({budget + 64:.0f} MiB)",
            f"2 × {ml}, `--memory {p.memory}`",
            PeakMiB(TOOL_Q, large),
            "<=",
            budget + 64,
            shown="{value} MiB",
            decimals=0,
        ),
        # Issue 31: records held with their bases packed and their qualities coded (the run
        # under the budget keeps issue 14's goal of 1.6).
        Goal(
            "31",
            "`-q` time ≤ 1.3 × without `-q`",
            f"2 × {mi}, in memory",
            Ratio(Median(TOOL_Q, inmem), Median(TOOL, inmem)),
            "<=",
            1.3,
        ),
        Goal(
            "31",
            "`-q` peak RSS ≤ 0.6 × (bases + quality bytes), qualities binned to four values",
            f"2 × {mi}, in memory",
            PeakPerSequenceByte(TOOL_Q_BINNED, inmem, qualities=True),
            "<=",
            0.6,
        ),
    ]


def beyond_budget(p, sizes: Sequence[int]) -> List[int]:
    """The sizes whose bases take more than the budget, so that sorted runs are written."""
    return [n for n in sizes if n * p.length * 2 > size_mib(p.memory) * 1048576]


def machine_limit_goals(p, wanted: Sequence[str]) -> List[Goal]:
    """Issue 17: the tool against what the machine allows (`cat`, `igzip -dc`) and the peers."""
    m, mi, ml = millions(p.reads), millions(p.inmem_reads), millions(p.large_reads)
    inmem, gzip, bgzf = f"inmem_{p.inmem_reads}", f"gzip_{p.reads}", f"bgzf_{p.reads}"
    large, cores2 = f"large_{p.large_reads}", f"cores2_{p.reads}"
    curve = beyond_budget(p, p.curve_sizes)
    flat_range = f"{millions(curve[0])}–{millions(curve[-1])}" if curve else "–"
    return [
        Goal(
            "17",
            "time ≤ 5 × `cat A B`",
            f"2 × {mi}, in memory",
            Ratio(Median(TOOL, inmem), Median(CAT, inmem)),
            "<=",
            5,
        ),
        Goal(
            "17",
            "time ≤ 0.4 × `seqkit sum -j 2`",
            f"2 × {mi}, in memory",
            Ratio(Median(TOOL, inmem), Median(SUM, inmem)),
            "<=",
            0.4,
        ),
        Goal(
            "17",
            "peak RSS ≤ 1.1 × sequence bytes",
            f"2 × {mi}, in memory",
            PeakPerSequenceByte(TOOL, inmem),
            "<=",
            1.1,
        ),
        Goal(
            "17",
            "time ≤ 1.5 × `igzip -dc A`",
            f"2 × {m}, gzip",
            Ratio(Median(TOOL, gzip), Median(IGZIP, gzip)),
            "<=",
            1.5,
        ),
        Goal(
            "17",
            "time ≤ 0.5 × the same pair in plain gzip",
            f"2 × {m}, BGZF",
            Ratio(Median(TOOL, bgzf), Median(GZIP_TOOL, bgzf)),
            "<=",
            0.5,
        ),
        Goal(
            "17",
            "time ≤ 0.5 × `seqkit sum -j 2`",
            f"2 × {ml}, `--memory {p.memory}`",
            Ratio(Median(TOOL, large), Median(SUM, large)),
            "<=",
            0.5,
        ),
        Goal(
            "17",
            "time per million reads flat (slowest ≤ 1.15 × fastest)",
            f"{flat_range}, `--memory {p.memory}`",
            Flatness(
                TOOL,
                tuple(curve_point(p, wanted, n) for n in p.curve_sizes),
                int(size_mib(p.memory) * 1048576),
            ),
            "<=",
            1.15,
        ),
        Goal(
            "17",
            "time ≤ 0.8 × `seqkit sum -j 2`, both on 2 cores",
            f"2 × {m}, `taskset -c 0,1`",
            Ratio(Median(TOOL, cores2), Median(SUM, cores2)),
            "<=",
            0.8,
        ),
    ]


# The summary table: a row a group that names one, these columns read in its group.
SUMMARY_COLUMNS = [
    Column(f"{TOOL} (s)", Median(TOOL)),
    Column(f"{SUM} (s)", Median(SUM)),
    Column(f"{PIPE} (s)", Median(PIPE)),
    Column(f"{CAT} (s)", Median(CAT)),
    Column(f"{IGZIP} A (s)", Median(IGZIP)),
    Column(f"{TOOL} / {SUM}", Ratio(Median(TOOL), Median(SUM))),
    Column(f"{TOOL} / {CAT}", Ratio(Median(TOOL), Median(CAT))),
    Column(f"{TOOL} / {IGZIP} A", Ratio(Median(TOOL), Median(IGZIP))),
    Column(f"{PIPE} / {TOOL}", Ratio(Median(PIPE), Median(TOOL))),
    Column(f"{TOOL} peak RSS (MiB)", PeakMiB(TOOL), 0),
    Column("peak RSS / sequence bytes", PeakPerSequenceByte(TOOL)),
]


@dataclass
class Series:
    """Figures by reads per file, as a table and a panel of the plot."""

    title: str  # of the table
    plot_title: str
    points: List[Tuple[int, str]]  # reads per file and the group measured there
    commands: List[str] = field(default_factory=list)


def scaling_series(p) -> Series:
    return Series(
        "Scaling, plain FASTQ",
        f"Time against reads per file (2 files, {p.length} bp, plain FASTQ; median of {p.runs})",
        [(n, f"plain_{n}") for n in p.sizes],
        [TOOL, SUM, PIPE, CAT],
    )


def curve_series(p, wanted: Sequence[str]) -> Series:
    return Series(
        f"Time per million reads under `--memory {p.memory}`",
        f"Time per million reads per file under --memory {p.memory} (2 files, {p.length} bp, plain FASTQ)",
        [(n, curve_point(p, wanted, n)) for n in p.curve_sizes],
        [TOOL],
    )


def in_memory_points(p) -> List[Tuple[int, str]]:
    """The in-memory runs the plot draws beside the curve, as far as they were measured."""
    return sorted(
        [(n, f"plain_{n}") for n in p.sizes] + [(p.inmem_reads, f"inmem_{p.inmem_reads}")]
    )
