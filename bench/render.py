"""Turns a results file into the report: RESULTS.md and scaling.png beside it, and for a full run
the README's table between its two markers."""

import os
import subprocess
import tempfile
import textwrap
from types import SimpleNamespace
from typing import List

import scenarios
from datasets import BenchError
from metrics import Median, Results, fixed

PROGRAMS = ("gnuplot",)
README_START = "<!-- bench results: start -->"
README_END = "<!-- bench results: end -->"


def parameters(results: Results) -> SimpleNamespace:
    p = dict(results.parameters)
    for name in ("sizes", "curve_sizes"):
        p[name] = tuple(p[name])
    return SimpleNamespace(**p)


def machine_text(machine: dict) -> str:
    return (
        f"{machine['cpu']}, {machine['cores']} cores (nproc), {machine['memory_gib']:.0f} GiB memory, "
        f"{machine['os']}, Linux {machine['kernel']}"
    )


def goals_table(results: Results, goals) -> List[str]:
    """A goal a row, with the machine's limit beside it: `cat` and `igzip -dc` in the goal's
    group of the most reads (the largest point of a series)."""
    lines = [
        f"| issue | goal | scenario | measured | | {scenarios.CAT} (s) | {scenarios.IGZIP} A (s) |",
        "| --- | --- | --- | --- | --- | ---: | ---: |",
    ]
    for goal in goals:
        keys = goal.groups()
        if not all(key in results.groups for key in keys):
            continue
        measured, verdict = goal.measured(results)
        largest = max(keys, key=lambda key: results.groups[key]["reads"], default=None)
        limits = " | ".join(
            fixed(Median(label, largest).value(results) if largest else None, 2)
            for label in (scenarios.CAT, scenarios.IGZIP)
        )
        lines.append(
            f"| {goal.issue} | {goal.goal} | {goal.scenario} | {measured} | {verdict} | {limits} |"
        )
    return lines


def phase_tables(results: Results) -> List[str]:
    """Where the time of a run went, for each command whose runs gave their phase times."""
    lines = []
    for group in results.data["groups"]:
        for command in group["commands"]:
            phases = command["stats"].get("phases")
            if not phases:
                continue
            median = command["stats"]["median"]
            lines += [
                f"Phases of {command['shown']}, {group['summary'] or group['title']} (medians of "
                f"{command['stats']['count']} runs; the whole run: {median:.3f} s):",
                "",
                "| phase | median (s) | of the run |",
                "| --- | ---: | ---: |",
            ]
            for name, seconds in phases.items():
                shown = name[: -len("_seconds")] if name.endswith("_seconds") else name
                lines.append(f"| {shown} | {seconds:.3f} | {seconds / median:.0%} |")
            lines.append("")
    return lines[:-1]


def summary_table(results: Results) -> List[str]:
    columns = scenarios.SUMMARY_COLUMNS
    lines = [
        "| scenario | " + " | ".join(column.header for column in columns) + " |",
        "| --- |" + " ---: |" * len(columns),
    ]
    for group in results.data["groups"]:
        if not group.get("summary"):
            continue
        cells = [
            fixed(column.value.value(results, group["key"]), column.decimals) for column in columns
        ]
        lines.append(f"| {group['summary']} | " + " | ".join(cells) + " |")
    return lines


def detail_table(group: dict) -> List[str]:
    lines = [
        "| command | runs | median (s) | min – max (s) | peak RSS (MiB) |",
        "| --- | ---: | ---: | ---: | ---: |",
    ]
    for command in group["commands"]:
        s = command["stats"]
        if s["count"] == 0:
            continue
        lines.append(
            f"| {command['shown']} | {s['count']} | {s['median']:.3f} | {s['min']:.3f} – {s['max']:.3f} | "
            f"{s['peak_kib'] / 1024:.0f} |"
        )
    return lines


def present(results: Results, series: scenarios.Series):
    return [(n, key) for n, key in series.points if key in results.groups]


def scaling_table(results: Results, series: scenarios.Series) -> List[str]:
    lines = [
        "Median wall time (s) by reads per file:",
        "",
        "| reads per file |" + "".join(f" {label} |" for label in series.commands),
        "| ---: |" + " ---: |" * len(series.commands),
    ]
    for n, key in present(results, series):
        cells = "".join(
            f" {fixed(Median(label, key).value(results), 3)} |" for label in series.commands
        )
        lines.append(f"| {scenarios.millions(n)} |{cells}")
    return lines


def curve_table(results: Results, series: scenarios.Series) -> List[str]:
    lines = [
        "| reads per file | runs | median (s) | per million reads per file (s) | peak RSS (MiB) |",
        "| ---: | ---: | ---: | ---: | ---: |",
    ]
    for n, key in present(results, series):
        s = results.stats(key, series.commands[0])
        if s is None:
            continue
        lines.append(
            f"| {scenarios.millions(n)} | {s['count']} | {s['median']:.3f} | {s['median'] / (n / 1e6):.3f} | "
            f"{s['peak_kib'] / 1024:.0f} |"
        )
    return lines


def plot(results: Results, p, wanted, output: str) -> bool:
    """Draws scaling.png with gnuplot; False when no panel has figures."""
    scaling = scenarios.scaling_series(p)
    curve = scenarios.curve_series(p, wanted)
    scaling_points = present(results, scaling)
    curve_points = present(results, curve)
    panels = bool(scaling_points) + bool(curve_points)
    if not panels:
        return False
    with tempfile.TemporaryDirectory() as work:
        script = [
            f'set terminal pngcairo size 900,{panels * 520} font ",11"',
            f'set output "{output}"',
            f"set multiplot layout {panels},1",
            "set logscale x",
            'set format x "%.0s%c"',
            "set offsets graph 0.05, graph 0.05",
            "set key top left",
            "set grid",
            'set xlabel "reads per file"',
        ]
        if scaling_points:
            data = os.path.join(work, "scaling.dat")
            rows = ["reads" + "".join(f'\t"{label}"' for label in scaling.commands)]
            for n, key in scaling_points:
                values = (Median(label, key).value(results) for label in scaling.commands)
                rows.append(str(n) + "".join(f"\t{'nan' if v is None else v}" for v in values))
            write_lines(data, rows)
            script += [
                f'set title "{scaling.plot_title}"',
                'set ylabel "wall time (s)"',
                "set logscale y",
                f"set xtics ({','.join(str(n) for n, _ in scaling_points)})",
                "set autoscale xfix",
                f'plot for [i=2:{len(scaling.commands) + 1}] "{data}" using 1:i with linespoints linewidth 2 '
                "pointtype 7 title columnheader(i)",
            ]
        if curve_points:
            data = os.path.join(work, "curve.dat")
            label = curve.commands[0]
            rows = [f'reads\t"{label} --memory {p.memory}"']
            rows += [per_million_row(results, label, n, key) for n, key in curve_points]
            write_lines(data, rows)
            beside = [(n, key) for n, key in scenarios.in_memory_points(p) if key in results.groups]
            tics = sorted({n for n, _ in curve_points} | {n for n, _ in beside})
            script += [
                f'set title "{curve.plot_title}"',
                'set ylabel "wall time per million reads per file (s)"',
                "unset logscale y",
                "set yrange [0:*]",
                f"set xtics ({','.join(str(n) for n in tics)})",
                "set autoscale xfix",
                f'plot "{data}" using 1:2 with linespoints linewidth 2 pointtype 7 title columnheader(2), \\',
            ]
            if beside:
                in_memory = os.path.join(work, "curve_in_memory.dat")
                rows = [f'reads\t"{label}, in memory"']
                rows += [per_million_row(results, label, n, key) for n, key in beside]
                write_lines(in_memory, rows)
                script.append(
                    f'     "{in_memory}" using 1:2 with linespoints linewidth 2 pointtype 6 dashtype 2 '
                    "title columnheader(2)"
                )
            else:
                script.append("     1/0 notitle")
        script.append("unset multiplot")
        try:
            subprocess.run(["gnuplot"], input="\n".join(script) + "\n", text=True, check=True)
        except (OSError, subprocess.CalledProcessError) as error:
            raise BenchError(f"gnuplot failed: {error}") from error
    return True


def per_million_row(results: Results, label: str, n: int, key: str) -> str:
    median = Median(label, key).value(results)
    return f"{n}\t{'nan' if median is None else f'{median / (n / 1e6):.4f}'}"


def write_lines(path: str, lines: List[str]) -> None:
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def wrap_items(head: str, items: List[str], width: int = 98) -> List[str]:
    """A list item of comma-separated items, broken between items only."""
    lines = ["- " + head]
    for i, item in enumerate(items):
        text = item + ("," if i + 1 < len(items) else "")
        if len(lines[-1]) + 1 + len(text) > width:
            lines.append("  " + text)
        else:
            lines[-1] += " " + text
    return lines


def section(title: str) -> List[str]:
    return ["", f"## {title}", ""]


PHASES_TEXT = """The tool's `--summary` gives the wall time of each phase: load (from the start until both
files are read, with the first file's sort under way beside the second's load), sort (until both
read sets are sorted, or their runs merged down) and walk (the comparison of the two sorted read
sets). What is left of the run is start-up and the end of the process.""".split(
    "\n"
)


def results_md(results: Results, p, wanted, has_plot: bool) -> List[str]:
    data = results.data
    machine = data["machine"]
    large = f"large_{p.large_reads}"
    large_gib = (data.get("large_pair_bytes") or 0) / 2**30
    tools = wrap_items("Tools:", data["tools"])
    lines = [
        "# Benchmark results",
        "",
        "Written by `bench/bench.py render` from `results.json` (`make bench`); do not edit by hand.",
        "",
        f"- Date: {data['date']}; source revision {data['revision']} (plus any uncommitted changes)",
        f"- Machine: {machine_text(machine)}",
        *tools,
        f"- Scenarios: {' '.join(wanted)}",
    ]
    if data.get("note"):
        lines += textwrap.wrap(
            "Note: " + data["note"], 98, initial_indent="- ", subsequent_indent="  "
        )
    if data["kind"] == "quick":
        lines += [
            "- **Quick run** (BENCH_QUICK=1): small files, for checking the harness; the goals' verdicts",
            "  say nothing about the sizes they name.",
        ]
    lines += section("Goals")
    lines += goals_table(results, scenarios.goals(p, wanted))
    lines += ["", "Ratios are of medians."]
    if large in results.groups:
        lines += [
            f"The pipeline runs {p.pipeline_large_runs} time(s) on the large pair, as it takes minutes there; the other",
            f"commands there run {p.large_runs} times after a warm-up.",
        ]
    lines += section("What is timed")
    lines += f"""Both files of a pair hold the same {p.length} bp reads, the second shuffled with about half of the
reads reverse-complemented (`generate_read_pair`, seed {p.seed}). Plain pairs come from a random
10 Mbp genome; the deep-coverage pair from a random {p.deep_genome} bp genome, the amplicon pair from
the two ends of {p.amplicons} amplicons of {p.amplicon_length} bp of uneven abundance, so that most reads
there have many exact copies.

1. CanonicalCompare: `CanonicalCompare -1 A -2 B`, with the options each scenario names. "In
   memory" runs have a budget of 4 × the sequence bytes, far above what the reads take, so no
   sorted runs are written; under `--memory {p.memory}` they are, to $TMPDIR = bench/work/tmp.
2. seqkit sum: `seqkit sum -j 2 A B`, the order-independent digest users reach for; it hashes
   linear sequences single-stranded, so it is a speed reference only: on the shuffled pair its
   two digests are **{data['seqkit_sum_digests']}**.
3. pipeline: `bench/pipeline_compare.sh A B`, the exact answer with stock tools: per file
   `seqkit seq -s` and `seqkit seq -s -r -p` joined by `paste`, the smaller per line by `awk`,
   `LC_ALL=C sort`, `md5sum`; then the two digests are compared. On the large pair its sort
   gets `-S {p.memory}` and spills to $TMPDIR.
4. cat: `cat A B > /dev/null`, the floor of reading the files, timed beside the tool in every
   scenario (the goals table shows it, and igzip's figure, beside each goal).
5. igzip -dc (isa-l): `igzip -dc A > /dev/null` on the first file of a gzip or BGZF pair, the
   floor of decompressing it on one core; the tool decompresses both files at once, each on its
   own thread, and BGZF on many. Gzip pairs are made by `pigz -6`, BGZF pairs by `bgzip -l 6`.
6. bamseqchksum (biobambam2): `bamseqchksum < B.bam`, the order-independent checksum of a BAM's
   reads, on the one BAM file (for comparing two files, a user would run it twice).

Each scenario runs one untimed warm-up round and {p.runs} timed rounds ({p.large_runs} on the large pair), and before
every run its input files are read once more, untimed, so that every run starts with them in the
page cache, and before a scenario the files of the others are dropped from it (the large pair's
plain files take {large_gib:.1f} GiB of the {machine['memory_gib']:.0f} GiB of memory; the kernel would otherwise keep the files read
often before the pair read once, and a run would read part of its files from disk again as it
writes its sorted runs, which are its own and are not warmed). A round runs
each command once, starting one command further on than the round before, so that drift of the
machine falls on all alike. Times are wall-clock medians; peak RSS is the largest max RSS of a
run (for the pipeline, that of its largest single process, `sort` or `seqkit`; its stages run
at the same time, so together they hold more). On 2 cores, every command runs under
`taskset -c 0,1`.

Checks made before timing: CanonicalCompare (also under `--memory 8M`, the least budget it
takes) and the pipeline find the shuffled pair equal and find different the pair whose second file has {p.changed_reads} read(s) with
one base substituted; the warm-up round checks every exit status of the timed commands.""".split(
        "\n"
    )
    lines += section("Summary")
    lines += [f"Sequence bytes = reads × {p.length} × 2 files. Ratios are of medians.", ""]
    lines += summary_table(results)
    phases = phase_tables(results)
    if phases:
        lines += section("Where the time goes")
        lines += PHASES_TEXT + [""] + phases
    for group in data["groups"]:
        if not group.get("detail"):
            continue
        lines += section(group["title"])
        lines += detail_table(group)
        if group.get("note"):
            lines += [""] + group["note"].format(**group.get("facts", {})).split("\n")
    scaling = scenarios.scaling_series(p)
    if present(results, scaling):
        lines += section(scaling.title)
        lines += scaling_table(results, scaling)
    curve = scenarios.curve_series(p, wanted)
    if present(results, curve):
        lines += section(curve.title)
        lines += curve_table(results, curve)
    if has_plot:
        lines += ["", "![time against reads per file](scaling.png)"]
    return lines


def readme_part(results: Results, p, wanted) -> List[str]:
    data = results.data
    return [
        f"Measured by `make bench` on {data['date'][:10]} (every run with its input files in the page cache,",
        f"medians; {machine_text(data['machine'])}):",
        "",
        *goals_table(results, scenarios.goals(p, wanted)),
        "",
        *summary_table(results),
        "",
        *phase_tables(results),
        *([""] if phase_tables(results) else []),
        "![time against reads](bench/scaling.png)",
    ]


def replace_between_markers(text: str, part: List[str], where: str) -> str:
    lines = text.split("\n")
    try:
        start = lines.index(README_START)
        end = lines.index(README_END, start)
    except ValueError:
        raise BenchError(f"{where} lacks the lines '{README_START}' and '{README_END}'") from None
    return "\n".join(lines[: start + 1] + part + lines[end:])


def render(data: dict, results_path: str, readme: str, say) -> None:
    results = Results(data)
    p = parameters(results)
    wanted = data["scenarios"]
    out_dir = os.path.dirname(os.path.abspath(results_path))
    has_plot = plot(results, p, wanted, os.path.join(out_dir, "scaling.png"))
    write_lines(os.path.join(out_dir, "RESULTS.md"), results_md(results, p, wanted, has_plot))
    written = [os.path.join(out_dir, "RESULTS.md")] + (
        [os.path.join(out_dir, "scaling.png")] if has_plot else []
    )
    if data["kind"] == "full":
        with open(readme) as f:
            text = f.read()
        with open(readme, "w") as f:
            f.write(replace_between_markers(text, readme_part(results, p, wanted), readme))
        written.append(readme)
    say("wrote " + ", ".join(written))
