#!/usr/bin/env python3
"""Times CanonicalCompare against what users run today for the same question, on generated pairs
of read files. `make bench` builds Release and then runs both steps:

  bench/bench.py measure [BUILD_DIR]    generate the files, check, time; write results.json
  bench/bench.py render [RESULTS_JSON]  write RESULTS.md and scaling.png beside the results file,
                                        and for a full run the results table of the README

BUILD_DIR defaults to build/. The results file of a full run is bench/results.json; a quick run
(BENCH_QUICK=1) and a partial one (BENCH_ONLY) write theirs under bench/work/quick/ and
bench/work/only/ instead, so that the committed results and the README stay as they are.

Environment:
  BENCH_QUICK=1       small files and few rounds; checks the harness in a minute or two
  BENCH_ONLY="S..."   run only these scenarios (default: all, see scenarios.py)
  BENCH_DATA_ONLY=1   generate the files the chosen scenarios need, then stop
  BENCH_TOOL=PATH     the executable to time (default BUILD_DIR/CanonicalCompare)
  BENCH_DATA=DIR      where the generated files are kept (default bench/work/data), such as
                      those of another checkout, so that they are not made twice
and the parameters that scenarios.py lists (`bench/bench.py` alone shows them with their defaults).
"""

import json
import os
import platform
import re
import shlex
import shutil
import subprocess
import sys
import time
from types import SimpleNamespace

sys.dont_write_bytecode = True

import render  # noqa: E402
import scenarios  # noqa: E402
from datasets import BenchError, DataDirectory, ReadFile  # noqa: E402
from metrics import summarize  # noqa: E402
from timing import Timed, evict, log_line, run_once, time_group  # noqa: E402

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT_DIR = os.path.dirname(BENCH_DIR)
WORK_DIR = os.path.join(BENCH_DIR, "work")


def say(text: str) -> None:
    print(f"bench: {text}", file=sys.stderr, flush=True)


def parameter_value(parameter, text: str, default):
    """A parameter as its environment variable sets it: whole numbers from 1, a list of them, or
    (for a text default) a size as --memory takes it, its unit included."""
    try:
        if isinstance(default, str):
            if not re.fullmatch(r"[0-9]+(\.[0-9]+)?[KMGT]", text, re.IGNORECASE):
                raise ValueError(text)
            return text
        numbers = tuple(int(word) for word in text.split())
        if not numbers or min(numbers) < 1 or (isinstance(default, int) and len(numbers) != 1):
            raise ValueError(text)
        return numbers if isinstance(default, tuple) else numbers[0]
    except ValueError:
        wanted = {str: "a size such as 1G", tuple: "whole numbers from 1"}.get(
            type(default), "a whole number from 1"
        )
        raise BenchError(
            f"{parameter.variable}='{text}': {parameter.meaning} must be {wanted}"
        ) from None


def parameters(quick: bool) -> dict:
    found = dict(scenarios.FIXED)
    for parameter in scenarios.PARAMETERS:
        default = parameter.quick if quick else parameter.full
        text = os.environ.get(parameter.variable, "")
        found[parameter.name] = parameter_value(parameter, text, default) if text else default
    return found


def wanted_scenarios() -> list:
    only = os.environ.get("BENCH_ONLY", "").split()
    for name in only:
        if name not in scenarios.SCENARIOS:
            raise BenchError(
                f"unknown scenario '{name}' in BENCH_ONLY (known: {' '.join(scenarios.SCENARIOS)})"
            )
    return [name for name in scenarios.SCENARIOS if not only or name in only]


def run_kind() -> str:
    if os.environ.get("BENCH_QUICK", "0") == "1":
        return "quick"
    if os.environ.get("BENCH_ONLY", "").strip():
        return "only"
    return "full"


def directories(kind: str):
    """Where the results go, and where the logs and listings of the run go."""
    if kind == "full":
        return BENCH_DIR, os.path.join(WORK_DIR, "run")
    out = os.path.join(WORK_DIR, kind)
    return out, out


def output(command: list) -> str:
    try:
        done = subprocess.run(command, capture_output=True, text=True, errors="replace", check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        raise BenchError(f"'{' '.join(command)}' failed: {error}") from error
    return done.stdout + done.stderr


def tool_versions() -> list:
    seqkit = output(["seqkit", "version"]).split()[1]
    sort = output(["sort", "--version"]).splitlines()[0]
    awk = os.path.basename(os.path.realpath(shutil.which("awk")))
    pigz = output(["pigz", "--version"]).split()[-1]
    samtools = output(["samtools", "--version"]).split()[1]
    biobambam = re.search(
        r"version\s+(\S+?)\.?$", output(["bamseqchksum", "--version"]), re.MULTILINE
    )
    igzip = output(["igzip", "--version"]).split()[-1]
    return [
        f"seqkit {seqkit}",
        sort,
        f"{awk} as awk",
        f"pigz {pigz} for compression",
        f"samtools {samtools}",
        f"biobambam2 {biobambam.group(1) if biobambam else 'unknown'} (bamseqchksum)",
        f"igzip {igzip} (isa-l)",
    ]


def machine() -> dict:
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        kib = next(int(line.split()[1]) for line in f if line.startswith("MemTotal"))
    pretty = platform.freedesktop_os_release().get("PRETTY_NAME", "unknown")
    return {
        "cpu": cpu,
        "cores": len(os.sched_getaffinity(0)),
        "memory_gib": kib / 1048576,
        "os": pretty,
        "kernel": platform.release(),
    }


def revision() -> str:
    try:
        return output(["git", "-C", ROOT_DIR, "rev-parse", "--short", "HEAD"]).strip()
    except BenchError:
        return "unknown"


def files_of(argv: list) -> list:
    return [word for word in argv if isinstance(word, ReadFile)]


def inputs_of(command) -> list:
    """The data files a timed command reads: those it names and the one on its standard input."""
    return files_of(command.argv) + ([command.stdin] if command.stdin else [])


def require_programs(groups, checks, probe) -> None:
    programs = set(DataDirectory.PROGRAMS) | set(render.PROGRAMS) | {probe[0]}
    programs |= {check.argv[0] for check in checks}
    programs |= {command.argv[0] for group in groups for command in group.commands}
    for program in sorted(programs):
        if shutil.which(program) is None:
            raise BenchError(f"{program} is missing: run scripts/install-deps.sh --bench")


def make_files(data: DataDirectory, groups, checks) -> None:
    """Whatever a scenario needs is made before any timing, so that no generation runs between
    timed runs; the checks' files come first, so the main pair is always made."""
    needed = [f for check in checks for f in files_of(check.argv)]
    for group in groups:
        for command in group.commands:
            needed += inputs_of(command)
    for f in dict.fromkeys(needed):
        data.make(f)


def run_checks(checks, resolve, log: str) -> None:
    for check in checks:
        argv = resolve(check.argv)
        log_line(log, shlex.join(argv))
        _, _, status = run_once(argv, None, log)
        if status != check.status:
            raise BenchError(
                f"check failed: {check.what} (exit {status}, expected {check.status}; see {log})"
            )
        say(f"check passed: {check.what}")


def listing_facts(group) -> dict:
    if not group.listing:
        return {}
    if not os.path.exists(group.listing) or os.path.getsize(group.listing) == 0:
        raise BenchError(f"the commands of {group.key} wrote nothing to {group.listing}")
    with open(group.listing) as f:
        # One line a read, below a header.
        listed = sum(1 for _ in f) - 1
    say(f"the listing of {group.key} has {listed} reads")
    return {"listed": listed}


def time_groups(groups, resolve, data: DataDirectory, log: str) -> list:
    """Every group timed, as the results file holds it."""
    measured = []
    read_by = [{data.path(f) for c in g.commands for f in inputs_of(c)} for g in groups]
    for number, group in enumerate(groups):
        # The other groups' files make room for this group's, so that its runs read them warm.
        evict(sorted(set().union(*read_by) - read_by[number]))
        timed = [
            Timed(
                c.label,
                c.shown,
                resolve(c.argv),
                c.rounds,
                c.status,
                data.path(c.stdin) if c.stdin else None,
                [],
                c.summary,
                [data.path(f) for f in inputs_of(c)],
            )
            for c in group.commands
        ]
        time_group(group.key, timed, log, say)
        measured.append(
            {
                "key": group.key,
                "scenario": group.scenario,
                "title": group.title,
                "summary": group.summary,
                "detail": group.detail,
                "reads": group.reads,
                "note": group.note,
                "facts": listing_facts(group),
                "commands": [
                    {
                        "label": t.label,
                        "shown": t.shown,
                        "line": t.line(),
                        "status": t.status,
                        "rounds": t.rounds,
                        "runs": [vars(run) for run in t.runs],
                        "stats": summarize(
                            [run.seconds for run in t.runs],
                            [run.max_rss_kib for run in t.runs],
                            [run.phases for run in t.runs if run.phases],
                        ),
                    }
                    for t in timed
                ],
            }
        )
    return measured


def measure(build_dir: str) -> None:
    kind = run_kind()
    p = parameters(kind == "quick")
    ns = SimpleNamespace(**p)
    wanted = wanted_scenarios()
    out_dir, run_dir = directories(kind)
    build_dir = os.path.abspath(build_dir)
    paths = scenarios.Paths(
        tool=os.environ.get("BENCH_TOOL") or os.path.join(build_dir, "CanonicalCompare"),
        pipeline=os.path.join(BENCH_DIR, "pipeline_compare.sh"),
        run_dir=run_dir,
    )
    generator = os.path.join(build_dir, "bench", "generate_read_pair")
    for needed in (paths.tool, generator, "/usr/bin/time"):
        if not os.access(needed, os.X_OK):
            raise BenchError(
                f"{needed} is missing: build and install the benchmark's packages first (make bench does)"
            )
    groups = scenarios.groups(ns, wanted, paths)
    checks = [check for check in scenarios.checks(ns, paths) if check.scenario in (None, *wanted)]
    probe = scenarios.digest_probe(ns)
    require_programs(groups, checks, probe)

    os.environ["LC_ALL"] = "C"
    # Sorted runs of CanonicalCompare and the temporary files of the pipeline's sort.
    os.environ["TMPDIR"] = os.path.join(WORK_DIR, "tmp")
    data_root = os.environ.get("BENCH_DATA") or os.path.join(WORK_DIR, "data")
    data = DataDirectory(os.path.abspath(data_root), generator, ns, say)
    for directory in (data.root, run_dir, out_dir, os.environ["TMPDIR"]):
        os.makedirs(directory, exist_ok=True)
    make_files(data, groups, checks)
    if os.environ.get("BENCH_DATA_ONLY", "0") == "1":
        say(f"data ready under {data.root} ({output(['du', '-sh', data.root]).split()[0]})")
        return

    # Taken before timing, so that a tool that cannot tell its version fails the run at once.
    tools = tool_versions()

    def resolve(argv):
        return [data.path(word) if isinstance(word, ReadFile) else word for word in argv]

    log = os.path.join(run_dir, "stderr.log")
    open(log, "w").close()
    run_checks(checks, resolve, log)
    digests = {line.split()[0] for line in output(resolve(probe)).splitlines() if line.strip()}
    measured = time_groups(groups, resolve, data, log)

    large = [
        data.path(ReadFile(scenarios.Pair("plain", p["large_reads"]), mate)) for mate in (1, 2)
    ]
    results = {
        "format": 1,
        "kind": kind,
        "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
        "revision": revision(),
        "machine": machine(),
        "tools": tools,
        "scenarios": wanted,
        "parameters": {name: list(v) if isinstance(v, tuple) else v for name, v in p.items()},
        "seqkit_sum_digests": "equal" if len(digests) == 1 else "different",
        "large_pair_bytes": sum(os.path.getsize(f) for f in large)
        if all(map(os.path.exists, large))
        else None,
        "groups": measured,
    }
    path = os.path.join(out_dir, "results.json")
    with open(path, "w") as f:
        json.dump(results, f, indent=1, ensure_ascii=False)
        f.write("\n")
    say(f"wrote {path} (log of the runs: {log})")


def render_results(path: str) -> None:
    with open(path) as f:
        try:
            data = json.load(f)
        except json.JSONDecodeError as error:
            raise BenchError(f"{path} is not a results file: {error}") from None
    if not isinstance(data, dict) or data.get("format") != 1:
        raise BenchError(f"{path} is not a results file of this harness (format 1)")
    render.render(data, path, os.path.join(ROOT_DIR, "README.md"), say)


def usage() -> str:
    lines = [__doc__.rstrip(), "Parameters (default; with BENCH_QUICK=1):"]
    for p in scenarios.PARAMETERS:
        shown = [
            " ".join(map(str, v)) if isinstance(v, tuple) else str(v) for v in (p.full, p.quick)
        ]
        lines.append(f"  {p.variable}: {p.meaning} ({shown[0]}; {shown[1]})")
    return "\n".join(lines)


def main(argv: list) -> int:
    try:
        if len(argv) >= 2 and argv[1] == "measure" and len(argv) <= 3:
            measure(argv[2] if len(argv) == 3 else os.path.join(ROOT_DIR, "build"))
        elif len(argv) >= 2 and argv[1] == "render" and len(argv) <= 3:
            if len(argv) == 3:
                render_results(argv[2])
            else:
                render_results(os.path.join(directories(run_kind())[0], "results.json"))
        else:
            print(usage(), file=sys.stderr)
            return 2
    except BenchError as error:
        say(str(error))
        return 1
    except OSError as error:
        say(str(error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
