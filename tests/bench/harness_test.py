"""The benchmark harness's own faults that a benchmark run would not show: a wrong order of runs, a
peak memory that is not the command's, a verdict that contradicts its figure, a goal judged on
figures that were not taken, a README overwritten outside its markers, a parameter taken wrongly.

Run: python3 -m unittest discover -s tests/bench -p '*_test.py' (ctest does, with the bench dir
on PYTHONPATH).
"""

import os
import sys
import tempfile
import unittest
from types import SimpleNamespace

sys.dont_write_bytecode = True

import bench  # noqa: E402
import render  # noqa: E402
import scenarios  # noqa: E402
from datasets import BenchError  # noqa: E402
from metrics import (  # noqa: E402
    Flatness,
    Goal,
    Median,
    PeakMiB,
    PeakPerSequenceByte,
    Ratio,
    Results,
    generated_name_bytes,
    summarize,
)
from timing import Timed, evict, run_once, time_group  # noqa: E402


def results_of(groups, length=100):
    """Results with one command a label: {key: (reads, {label: (median, peak_kib)})}."""
    data = {"parameters": {"length": length}, "groups": []}
    for key, (reads, commands) in groups.items():
        data["groups"].append(
            {
                "key": key,
                "reads": reads,
                "commands": [
                    {"label": label, "stats": summarize([median], [peak])}
                    for label, (median, peak) in commands.items()
                ],
            }
        )
    return Results(data)


class TimingTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.work.name, "stderr.log")

    def tearDown(self):
        self.work.cleanup()

    def test_rounds_interleave_and_each_starts_one_command_further_on(self):
        # `true` ignores its words, which name the command in the log.
        commands = [
            Timed(name, name, ["true", name], rounds, 0, None, [])
            for name, rounds in (("a", 2), ("b", 2), ("c", 1))
        ]
        time_group("g", commands, self.log, lambda text: None)
        with open(self.log) as f:
            order = [line.split()[-1] for line in f if line.startswith("== ")]
        # Warm-up of the commands with more than one round, round 0 from a, round 1 from b.
        self.assertEqual(order, ["a", "b", "a", "b", "c", "b", "a"])
        self.assertEqual([[run.round for run in c.runs] for c in commands], [[0, 1], [0, 1], [0]])

    def test_an_unexpected_exit_status_ends_the_run_naming_the_command(self):
        command = Timed("f", "f", ["false"], 2, 0, None, [])
        with self.assertRaisesRegex(BenchError, "'false' exited with 1, expected 0"):
            time_group("g", [command], self.log, lambda text: None)

    def test_a_run_whose_input_cannot_be_read_into_the_page_cache_ends_the_run_naming_it(self):
        readable = os.path.join(self.work.name, "reads.fq")
        with open(readable, "w") as f:
            f.write("@r\nACGT\n+\nIIII\n")
        warmed = Timed("w", "w", ["true"], 1, 0, None, [], None, [readable])
        time_group("g", [warmed], self.log, lambda text: None)
        self.assertEqual(len(warmed.runs), 1)
        missing = os.path.join(self.work.name, "gone.fq")
        # Dropping from the page cache a file that is not made yet is no fault.
        evict([readable, missing])
        command = Timed("m", "m", ["true"], 1, 0, None, [], None, [readable, missing])
        with self.assertRaisesRegex(BenchError, "cannot read .*gone.fq"):
            time_group("g", [command], self.log, lambda text: None)
        self.assertEqual(command.runs, [])

    def test_phase_times_come_from_each_runs_own_summary(self):
        summary = os.path.join(self.work.name, "summary.json")
        writes = [
            sys.executable,
            "-c",
            "import json, sys; json.dump({'phases': {'load_seconds': 0.5, 'walk_seconds': 0.25}},"
            " open(sys.argv[1], 'w'))",
            summary,
        ]
        command = Timed("t", "t", writes, 3, 0, None, [], summary)
        time_group("g", [command], self.log, lambda text: None)
        self.assertEqual(
            [run.phases for run in command.runs], [{"load_seconds": 0.5, "walk_seconds": 0.25}] * 3
        )
        stats = summarize(
            [1.0, 2.0, 3.0],
            [1, 1, 1],
            [{"load": 1.0, "walk": 0.5}, {"load": 3.0, "walk": 0.1}, {"load": 2.0, "walk": 0.2}],
        )
        self.assertEqual(stats["phases"], {"load": 2.0, "walk": 0.2})
        # The file of a run is gone once read: a run that writes none fails the group.
        silent = Timed("s", "s", ["true"], 1, 0, None, [], summary)
        with self.assertRaisesRegex(BenchError, "no summary with phase times"):
            time_group("g", [silent], self.log, lambda text: None)

    def test_the_peak_memory_is_the_commands_own(self):
        # Neither the harness's interpreter nor a small command's start-up may show through.
        cases = [
            (["cat", os.devnull], 0, 8),
            (
                [
                    sys.executable,
                    "-c",
                    "b = bytearray(96 << 20); b[::4096] = b'x' * len(b[::4096])",
                ],
                96,
                200,
            ),
        ]
        for argv, at_least_mib, below_mib in cases:
            with self.subTest(argv=argv[0]):
                _, rss_kib, status = run_once(argv, None, self.log)
                self.assertEqual(status, 0)
                self.assertGreaterEqual(rss_kib / 1024, at_least_mib)
                self.assertLess(rss_kib / 1024, below_mib)


class GoalTest(unittest.TestCase):
    def test_the_verdict_reads_the_figure_as_shown(self):
        cases = [
            # op, limit, numerator, denominator, measured column, verdict
            ("<=", 1.2, 1.204, 1.0, "1.20 ×", "met"),
            ("<=", 1.2, 1.206, 1.0, "1.21 ×", "not met"),
            (">=", 5, 10.0, 2.0, "5.00 ×", "met"),
            (">=", 5, 9.8, 2.0, "4.90 ×", "not met"),
        ]
        for op, limit, a, b, shown, verdict in cases:
            with self.subTest(op=op, a=a):
                results = results_of({"g": (1, {"A": (a, 1), "B": (b, 1)})})
                goal = Goal(
                    "1", "goal", "scenario", Ratio(Median("A", "g"), Median("B", "g")), op, limit
                )
                self.assertEqual(goal.measured(results), (shown, verdict))

    def test_a_goal_whose_command_did_not_run_is_not_measured(self):
        results = results_of({"g": (1, {"A": (1.0, 1)})})
        goal = Goal("1", "goal", "s", Ratio(Median("A", "g"), Median("B", "g")), "<=", 1)
        self.assertEqual(goal.measured(results), ("– ×", "not measured"))

    def test_a_goal_is_listed_only_when_all_its_groups_ran(self):
        goals = [
            Goal("7", "ran", "s", PeakMiB("A", "g"), "<=", 2, shown="{value} MiB", decimals=0),
            Goal("8", "other group", "s", Ratio(Median("A", "g"), Median("A", "h")), "<=", 1),
        ]
        table = render.goals_table(results_of({"g": (1, {"A": (1.0, 2048)})}), goals)
        self.assertEqual(table[2:], ["| 7 | ran | s | 2 MiB | met | – | – |"])

    def test_the_machines_limit_stands_beside_a_goal_from_its_largest_group(self):
        # The limit shown is that of the group of the most reads, whichever side of a ratio.
        results = results_of(
            {
                "small": (1, {"T": (1.0, 1), scenarios.CAT: (0.1, 1)}),
                "large": (2, {"T": (3.0, 1), scenarios.CAT: (0.5, 1), scenarios.IGZIP: (0.75, 1)}),
            }
        )
        goal = Goal("17", "g", "s", Ratio(Median("T", "large"), Median("T", "small")), "<=", 5)
        self.assertEqual(
            render.goals_table(results, [goal])[2:], ["| 17 | g | s | 3.00 × | met | 0.50 | 0.75 |"]
        )

    def test_the_name_bytes_are_those_the_generator_writes(self):
        # read1 ... readN, across each power of ten.
        for reads in (1, 9, 10, 11, 99, 100, 12345):
            with self.subTest(reads=reads):
                names = sum(len(f"read{i}") for i in range(1, reads + 1))
                self.assertEqual(generated_name_bytes(reads), names)
        # Two files of 10 reads of 100 bp: 2000 bases and 2 × 51 name bytes.
        results = results_of({"g": (10, {"T": (1.0, 21)})})
        self.assertAlmostEqual(
            PeakPerSequenceByte("T", "g", names=True).value(results), 21 * 1024 / 2102
        )

    def test_flatness_counts_only_the_points_beyond_the_budget(self):
        # Sequence bytes: reads × 100 × 2; the budget of 1000 bytes leaves out the 4-read point.
        points = {
            "p4": (4, {"T": (0.001, 1)}),
            "p10": (10, {"T": (0.002, 1)}),
            "p20": (20, {"T": (0.005, 1)}),
        }
        flatness = Flatness("T", ("p4", "p10", "p20"), 1000)
        self.assertAlmostEqual(flatness.value(results_of(points)), 250 / 200)
        self.assertIsNone(Flatness("T", ("p4", "p10"), 1000).value(results_of(points)))


class ReportTest(unittest.TestCase):
    def test_the_readme_changes_between_its_markers_only(self):
        text = "\n".join(["before", render.README_START, "old", "old", render.README_END, "after"])
        self.assertEqual(
            render.replace_between_markers(text, ["new"], "README"),
            "\n".join(["before", render.README_START, "new", render.README_END, "after"]),
        )
        with self.assertRaisesRegex(BenchError, "README lacks"):
            render.replace_between_markers("no markers", ["new"], "README")

    def test_every_full_scenario_builds_its_groups_and_goals(self):
        p = dict(scenarios.FIXED)
        p.update({parameter.name: parameter.full for parameter in scenarios.PARAMETERS})
        p = SimpleNamespace(**p)
        paths = scenarios.Paths("tool", "pipeline", "run")
        groups = scenarios.groups(p, scenarios.SCENARIOS, paths)
        self.assertEqual({g.scenario for g in groups}, set(scenarios.SCENARIOS))
        keys = {g.key for g in groups}
        self.assertEqual(len(keys), len(groups))
        for goal in scenarios.goals(p, scenarios.SCENARIOS):
            with self.subTest(goal=goal.goal):
                self.assertLessEqual(set(goal.groups()), keys)


class ParameterTest(unittest.TestCase):
    def test_values_from_the_environment(self):
        runs, sizes, memory = (
            next(p for p in scenarios.PARAMETERS if p.name == name)
            for name in ("runs", "sizes", "memory")
        )
        cases = [
            (runs, "7", 7),
            (sizes, " 10  20 ", (10, 20)),
            (memory, "1.5g", "1.5g"),
            (runs, "0", None),
            (runs, "2 3", None),
            (sizes, "10,20", None),
            (memory, "1Q", None),
            (memory, "512", None),
        ]
        for parameter, text, expected in cases:
            with self.subTest(variable=parameter.variable, text=text):
                if expected is None:
                    with self.assertRaisesRegex(BenchError, parameter.variable):
                        bench.parameter_value(parameter, text, parameter.full)
                else:
                    self.assertEqual(
                        bench.parameter_value(parameter, text, parameter.full), expected
                    )


if __name__ == "__main__":
    unittest.main()
