"""Runs the commands of a group in interleaved rounds; takes each run's wall time and peak memory.

Hyperfine runs all runs of one command back to back, so a slow phase of the machine would fall on
one command only. Here every round runs each command once, and each round starts one command
further on, so drift falls on all commands alike. One untimed round first puts the files in the
page cache and checks every exit status; before every run its input files are read again, untimed,
so that no run is timed against the disk.

A run is started without a shell, under GNU time, with standard output to /dev/null and standard
error to the log; its wall time is taken around it here. GNU time gives its peak memory (max RSS;
for a script, that of its largest process, since a process's figure includes the children it has
waited for). Taking wait4's figure here would not do: a child forked from this interpreter starts
out with the interpreter's own peak (some 18 MiB), which would hide the peak of a small command.
"""

import json
import os
import shlex
import subprocess
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional

from datasets import BenchError


@dataclass
class Run:
    round: int
    seconds: float
    max_rss_kib: int
    # Seconds of each phase of the run, as the tool's summary gave them; none when not asked for.
    phases: Optional[Dict[str, float]] = None


@dataclass
class Timed:
    """A command of a group with its paths resolved, and its timed runs."""

    label: str
    shown: str
    argv: List[str]
    rounds: int
    status: int
    stdin: Optional[str]
    runs: List[Run]
    summary: Optional[str] = None  # the --summary file the command writes, to read phases from
    inputs: List[str] = field(default_factory=list)  # the data files it reads, warmed before a run

    def line(self) -> str:
        redirect = f" < {shlex.quote(self.stdin)}" if self.stdin else ""
        return shlex.join(self.argv) + redirect


def run_once(argv: List[str], stdin: Optional[str], log: str):
    """Wall seconds, max RSS (KiB) and exit status of one run."""
    rss_file = log + ".rss"
    timed = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, stdin or os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644),
    ]
    start = time.perf_counter()
    try:
        pid = os.posix_spawn(timed[0], timed, os.environ, file_actions=actions)
    except OSError as error:
        raise BenchError(f"cannot start '{shlex.join(timed)}': {error}") from error
    _, wait_status = os.waitpid(pid, 0)
    seconds = time.perf_counter() - start
    # The last line: before it, GNU time notes a status other than 0.
    with open(rss_file) as f:
        words = f.read().split()
    if not words or not words[-1].isdigit():
        raise BenchError(f"GNU time gave no peak memory for '{shlex.join(argv)}' (see {log})")
    return seconds, int(words[-1]), os.waitstatus_to_exitcode(wait_status)


def log_line(log: str, line: str) -> None:
    """Heads the standard error of a run in the log."""
    with open(log, "a") as out:
        out.write(f"== {line}\n")


def warm(paths: List[str]) -> None:
    """Reads the files into the page cache, untimed. On the large pair the commands between two
    runs of one command (seqkit, the pipeline's sort spilling gigabytes) would otherwise evict
    part of its files, and a run would be timed partly against the disk: every run starts from
    warm files, as a user's second look at files just written would."""
    with open(os.devnull, "wb") as sink:
        for path in paths:
            if subprocess.run(["cat", path], stdout=sink).returncode != 0:
                raise BenchError(f"cannot read {path} to warm the page cache")


def evict(paths: List[str]) -> None:
    """Drops the files' pages from the page cache. The scenarios' files together are larger than
    memory; pages read often stay there before pages read once, so without this the large pair,
    read once just before its run, is what the kernel evicts while the run writes its sorted runs."""
    for path in paths:
        try:
            fd = os.open(path, os.O_RDONLY)
        except OSError:
            continue  # not made (yet): nothing of it is cached
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def measure(command: Timed, log: str) -> Run:
    warm(command.inputs)
    log_line(log, command.line())
    seconds, rss, status = run_once(command.argv, command.stdin, log)
    if status != command.status:
        raise BenchError(
            f"'{command.line()}' exited with {status}, expected {command.status} (see {log})"
        )
    return Run(-1, seconds, rss, phases_of(command.summary) if command.summary else None)


def phases_of(summary: str) -> Dict[str, float]:
    """The phase times of the run that has just written the summary file; the file is removed, so
    that a run that writes none is not credited with the figures of the one before."""
    try:
        with open(summary) as f:
            phases = json.load(f).get("phases")
        os.remove(summary)
    except (OSError, ValueError, AttributeError) as error:
        raise BenchError(f"no summary with phase times in {summary}: {error}") from error
    if not isinstance(phases, dict) or not phases:
        raise BenchError(f"the summary {summary} gives no phase times")
    return {name: float(seconds) for name, seconds in phases.items()}


def time_group(key: str, commands: List[Timed], log: str, say: Callable[[str], None]) -> None:
    most = max(command.rounds for command in commands)
    say(f"timing {key}: 1 warm-up and up to {most} timed rounds")
    # A command with a single timed run has no warm-up either: it is the slow pipeline on the
    # large pair, whose files the other commands' warm-up has read.
    for command in commands:
        if command.rounds > 1:
            measure(command, log)
    for round_number in range(most):
        for j in range(len(commands)):
            command = commands[(round_number + j) % len(commands)]
            if round_number >= command.rounds:
                continue
            run = measure(command, log)
            run.round = round_number
            command.runs.append(run)
