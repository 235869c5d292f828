"""Figures drawn from measured results: medians, peaks, ratios, and goals checked against them.

A metric names the group (one timed set of commands on one pair) and the command it reads; a
metric without a group reads the group of the table row it stands in.
"""

import statistics
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple, Union


def summarize(
    seconds: List[float], max_rss_kib: List[int], phases: Optional[List[Dict[str, float]]] = None
) -> dict:
    """The figures a report shows of a command's timed runs; with the runs' phase times, the
    median of each phase."""
    if not seconds:
        return {"count": 0, "median": None, "min": None, "max": None, "peak_kib": None}
    found = {
        "count": len(seconds),
        "median": statistics.median(seconds),
        "min": min(seconds),
        "max": max(seconds),
        "peak_kib": max(max_rss_kib),
    }
    if phases:
        found["phases"] = {
            name: statistics.median(run[name] for run in phases) for name in phases[0]
        }
    return found


class Results:
    """The measured groups of one run, as the results file holds them."""

    def __init__(self, data: dict):
        self.data = data
        self.parameters = data["parameters"]
        self.groups = {group["key"]: group for group in data["groups"]}

    def stats(self, key: str, label: str) -> Optional[dict]:
        group = self.groups.get(key)
        if group is None:
            return None
        for command in group["commands"]:
            if command["label"] == label and command["stats"]["count"] > 0:
                return command["stats"]
        return None

    def sequence_bytes(self, key: str) -> int:
        return self.groups[key]["reads"] * self.parameters["length"] * 2

    def name_bytes(self, key: str) -> int:
        return generated_name_bytes(self.groups[key]["reads"]) * 2


def generated_name_bytes(reads: int) -> int:
    """The bytes of the names of one generated file: bench/generate_read_pair names its reads
    read1, read2, ... readN."""
    total, digits, first = 0, 1, 1
    while first <= reads:
        last = min(reads, first * 10 - 1)
        total += (last - first + 1) * (len("read") + digits)
        first, digits = first * 10, digits + 1
    return total


@dataclass(frozen=True)
class CommandFigure:
    """A figure of one command's runs in a group (the row's group when none is named)."""

    label: str
    group: Optional[str] = None

    def groups(self):
        return [self.group] if self.group else []

    def stats(self, results: Results, row: Optional[str]):
        return results.stats(self.group or row, self.label)


class Median(CommandFigure):
    """Median wall time (s) of a command."""

    def value(self, results: Results, row: Optional[str] = None) -> Optional[float]:
        stats = self.stats(results, row)
        return stats["median"] if stats else None


class RunCount(CommandFigure):
    """Timed runs of a command."""

    def value(self, results: Results, row: Optional[str] = None) -> Optional[float]:
        stats = self.stats(results, row)
        return stats["count"] if stats else None


class PeakMiB(CommandFigure):
    """The largest max RSS of a command's runs, in MiB."""

    def value(self, results: Results, row: Optional[str] = None) -> Optional[float]:
        stats = self.stats(results, row)
        return stats["peak_kib"] / 1024 if stats and stats["peak_kib"] is not None else None


@dataclass(frozen=True)
class PeakPerSequenceByte:
    """Peak RSS over the bases' bytes of both files (with `qualities`, over their bases' and
    qualities' bytes; with `names`, over their bases' and names' bytes)."""

    label: str
    group: Optional[str] = None
    qualities: bool = False
    names: bool = False

    def groups(self):
        return [self.group] if self.group else []

    def value(self, results: Results, row: Optional[str] = None) -> Optional[float]:
        key = self.group or row
        stats = results.stats(key, self.label)
        if not stats or stats["peak_kib"] is None:
            return None
        held = results.sequence_bytes(key) * (2 if self.qualities else 1)
        if self.names:
            held += results.name_bytes(key)
        return stats["peak_kib"] * 1024 / held


@dataclass(frozen=True)
class Ratio:
    numerator: "Metric"
    denominator: "Metric"

    def groups(self):
        return self.numerator.groups() + self.denominator.groups()

    def value(self, results: Results, row: Optional[str] = None) -> Optional[float]:
        a = self.numerator.value(results, row)
        b = self.denominator.value(results, row)
        return None if a is None or b is None else a / b


@dataclass(frozen=True)
class Flatness:
    """Slowest over fastest time per million reads a file, among the points whose bases take more
    than the budget (so that sorted runs are written)."""

    label: str
    points: Tuple[str, ...]
    budget_bytes: int

    def groups(self):
        return list(self.points)

    def value(self, results: Results, row: Optional[str] = None) -> Optional[float]:
        per_million = []
        for key in self.points:
            if results.sequence_bytes(key) <= self.budget_bytes:
                continue
            median = Median(self.label, key).value(results)
            if median is None:
                return None
            per_million.append(median / (results.groups[key]["reads"] / 1e6))
        if len(per_million) < 2:
            return None
        return max(per_million) / min(per_million)


Metric = Union[Median, RunCount, PeakMiB, PeakPerSequenceByte, Ratio, Flatness]


def fixed(value: Optional[float], decimals: int) -> str:
    return "–" if value is None else f"{value:.{decimals}f}"


@dataclass(frozen=True)
class Column:
    """A column of the summary table, read in each row's group."""

    header: str
    value: Metric
    decimals: int = 2


@dataclass(frozen=True)
class Goal:
    issue: str
    goal: str
    scenario: str
    value: Metric
    op: str  # "<=" or ">="
    limit: float
    # The measured column: {value} and the names of the extras, each shown with its decimals.
    shown: str = "{value} ×"
    decimals: int = 2
    extras: Tuple[Tuple[str, Metric, int], ...] = ()

    def __post_init__(self):
        if self.op not in ("<=", ">="):
            raise ValueError(f"goal '{self.goal}': unknown comparison '{self.op}'")

    def groups(self):
        found = self.value.groups()
        for _, metric, _ in self.extras:
            found += metric.groups()
        return found

    def measured(self, results: Results) -> Tuple[str, str]:
        """The measured column and the verdict. The verdict reads the figure as shown, so that a
        shown figure equal to the limit is never called a miss."""
        value = self.value.value(results)
        figures = {"value": fixed(value, self.decimals)}
        for name, metric, decimals in self.extras:
            figures[name] = fixed(metric.value(results), decimals)
        if value is None:
            return self.shown.format(**figures), "not measured"
        shown_value = float(figures["value"])
        met = shown_value <= self.limit if self.op == "<=" else shown_value >= self.limit
        return self.shown.format(**figures), "met" if met else "not met"
