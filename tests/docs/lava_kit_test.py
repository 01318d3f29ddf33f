# The LAVA kit in docs/lava/: its job definition against Debian's lava-common, its monitors on
# console logs that varn-sim prints at test time, and the README's way from a LAVA log.yaml to varn-log.
#
# Run by CTest with the programs' paths; it needs Debian's lava-common (scripts/setup.sh installs
# it), and fails, not skips, without it.

import argparse
import os
import re
import subprocess
import sys
import tempfile
import types
import unittest

try:
    import yaml
    import voluptuous
    from lava_common.schemas import validate as lava_validate
except ImportError as error:
    sys.exit(f"lava_kit_test: {error}: install Debian's lava-common (scripts/setup.sh)")

ARGS = None  # the programs and files, from the command line

# Result values the dispatcher accepts once the fixup dictionary has been applied.
LAVA_RESULTS = ("pass", "fail", "skip", "unknown")


def load_job():
    with open(ARGS.job, encoding="utf-8") as f:
        return f.read()


def monitor_action(data):
    """The job's one test action, the one with the monitors."""
    (action,) = [a["test"] for a in data["actions"] if "test" in a]
    return action


def run_monitors(monitors, chunks):
    """Applies a job's monitors to console text arriving in chunks, as the dispatcher does.

    Each monitor in turn: wait for its start string, then look for its end string and its
    pattern in what has arrived, again after every chunk. The earliest match wins and an end
    that starts where a result does wins the tie (the dispatcher lists the end before the
    pattern); the text up to the match's end is used up, what follows is kept for the next
    search and the next monitor. Strings and pattern are regular expressions, compiled with
    DOTALL as the dispatcher's expect compiles them. A result's case id is its test_case_id
    stripped, lower-cased and with each run of non-word characters made one "_".

    Returns (results, how each monitor ended, errors): results as (suite, case, result),
    endings as "end" or "eof" (the text ran out first) per monitor reached.
    """
    results, endings, errors = [], [], []
    pending = iter(chunks)
    buffer = ""

    def more():
        nonlocal buffer
        chunk = next(pending, None)
        if chunk is None:
            return False
        buffer += chunk
        return True

    for monitor in monitors:
        start = re.compile(monitor["start"], re.DOTALL)
        end = re.compile(monitor["end"], re.DOTALL)
        pattern = re.compile(monitor["pattern"], re.DOTALL)
        fixup = monitor.get("fixupdict", {})
        while (found := start.search(buffer)) is None:
            if not more():
                endings.append("eof")
                return results, endings, errors
        buffer = buffer[found.end():]
        while True:
            e, p = end.search(buffer), pattern.search(buffer)
            if e is None and p is None:
                if not more():
                    endings.append("eof")
                    return results, endings, errors
                continue
            if e is not None and (p is None or e.start() <= p.start()):
                buffer = buffer[e.end():]
                endings.append("end")
                break
            buffer = buffer[p.end():]
            groups = p.groupdict()
            result = fixup.get(groups["result"], groups["result"])
            if result not in LAVA_RESULTS:
                errors.append(f"bad test result {groups['result']!r}")
                continue
            case = re.sub(r"\W+", "_", groups["test_case_id"].strip().lower())
            results.append((monitor["name"], case, result))
    return results, endings, errors


def chunked(text, size):
    return [text[i:i + size] for i in range(0, len(text), size)] if size else [text]


def console(program, *args):
    """The console text of one varn-sim run and its exit status."""
    run = subprocess.run([program, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         timeout=300, check=False)
    return run.stdout.decode("ascii"), run.returncode


class JobDefinition(unittest.TestCase):
    def test_passes_lava_commons_schema_as_lava_validates_a_submission(self):
        # As lava-common's lava-schema checks a job: safe_load, then the schema, strict and not.
        data = yaml.safe_load(load_job())
        for strict in (True, False):
            with self.subTest(strict=strict):
                lava_validate(data, strict, [])

    def test_the_validator_refuses_a_broken_monitor(self):
        # The check above is only worth something if the schema looks at the monitors.
        for key in ("start", "end", "pattern"):
            data = yaml.safe_load(load_job())
            del monitor_action(data)["monitors"][0][key]
            with self.subTest(missing=key), self.assertRaises(voluptuous.Invalid):
                lava_validate(data, True, [])

    def test_patterns_carry_the_named_groups_lava_reads(self):
        for monitor in monitor_action(yaml.safe_load(load_job()))["monitors"]:
            with self.subTest(monitor=monitor["name"]):
                groups = re.compile(monitor["pattern"]).groupindex
                self.assertEqual(sorted(groups), ["result", "test_case_id"])


def iterations(first, outcomes):
    return [("varn-stress", f"iteration_{first + i}", r) for i, r in enumerate(outcomes)]


PASSED = [("varn-verdict", "exiting_normally", "pass")]
FAILED = [("varn-verdict", "do_read_stress", "fail")]

# Each run: the program, its arguments, its exit status, and the results LAVA records.
RUNS = [
    ("passed", "short", [], 0, iterations(44372, ["pass"] * 3) + PASSED),
    ("failed", "full", ["--fault", "corrupt=5@iter#3"], 1,
     iterations(0, ["pass"] * 3 + ["fail"]) + FAILED),
    # A receive error whose data still arrives keeps the iteration's match; a read that
    # transfers nothing makes it fail. Timed-out and unknown statuses print their own lines.
    ("read errors", "short",
     ["--fault", "recv-fail@iter#0.2", "--fault", "status=16@iter#2.0",
      "--fault", "status=3@iter#2.1", "--fault", "status=2@iter#2.5"], 1,
     iterations(44372, ["pass", "pass", "fail"]) + FAILED),
]

# The read-error lines the last run must show, so that the monitors are tried on them.
READ_ERROR_LINES = ["Receive error on replyQueue", "ERROR - Read command timed out",
                    "ERROR - Unknown callback value 0x3", "ERROR - Read command had an error"]


class Monitors(unittest.TestCase):
    def setUp(self):
        self.monitors = monitor_action(yaml.safe_load(load_job()))["monitors"]

    def test_runs_give_one_case_per_iteration_and_the_verdict(self):
        for name, program, args, status, expected in RUNS:
            text, code = console(ARGS.varn_sim_short if program == "short" else ARGS.varn_sim, *args)
            self.assertEqual(code, status, name)
            if name == "read errors":
                for line in READ_ERROR_LINES:
                    self.assertIn(line + "\n", text)
            # Whole, in the 15-character pieces the tool writes, a byte at a time, and with
            # CR LF line ends as a serial line may give them: the same results every time.
            for label, chunks in [("whole", [text]), ("15", chunked(text, 15)),
                                  ("1", chunked(text, 1)),
                                  ("crlf", chunked(text.replace("\n", "\r\n"), 7))]:
                with self.subTest(run=name, chunks=label):
                    results, endings, errors = run_monitors(self.monitors, chunks)
                    self.assertEqual(errors, [])
                    self.assertEqual(results, expected)
                    self.assertEqual(endings, ["end", "end"])

    def test_a_log_without_a_verdict_ends_no_monitor(self):
        # A run stopped after two iterations: its cases are there, and LAVA would time out
        # waiting for the end rather than report a verdict the tool never printed.
        text, code = console(ARGS.varn_sim, "--stop-after", "2")
        self.assertEqual(code, 3)
        results, endings, errors = run_monitors(self.monitors, chunked(text, 15))
        self.assertEqual((results, endings, errors), (iterations(0, ["pass"] * 2), ["eof"], []))

    def test_an_iteration_cut_short_gives_no_result(self):
        # A board reset in the middle of iteration 1: no case for it, and iteration 0 of the
        # restarted run is its own case, not iteration 1's.
        text, _ = console(ARGS.varn_sim, "--stop-after", "1")
        cut = text + "Iteration 1: Reading 222752 bytes from offset 9096480\nRunning RNG forward.\n"
        results, _, _ = run_monitors(self.monitors, chunked(cut + text, 15))
        self.assertEqual(results, iterations(0, ["pass"]) * 2)


def readme_command():
    """The README's one-line command from log.yaml to console text."""
    with open(ARGS.readme, encoding="utf-8") as f:
        lines = [line for line in f.read().splitlines() if line.startswith("python3 -c ")]
    if len(lines) != 1:
        raise AssertionError(f"the README has {len(lines)} python3 one-liners, expected one")
    return lines[0]


def write_lava_log(path, console_text):
    """Writes a log.yaml as a LAVA job's log holds it, with lava-common's own logger.

    lava_common.log imports requests for its HTTP sender, which writing lines does not use
    (Debian's lava-common does not depend on it), so a stand-in is enough when it is missing.
    Around the console lines ("target") come the dispatcher's own lines of other levels, a
    result, and lines of the board's boot before the tool starts.
    """
    sys.modules.setdefault("requests", types.ModuleType("requests"))
    import logging
    from lava_common.log import YAMLLogger

    logger = YAMLLogger("varn-lava-test")
    logger.propagate = False
    with open(path, "w", encoding="utf-8") as out:
        handler = logging.StreamHandler(out)
        handler.setFormatter(logging.Formatter("- %(message)s"))
        logger.addHandler(handler)
        logger.setLevel(logging.DEBUG)
        logger.info("start: 1 minimal-boot (timeout 00:05:00)")
        logger.debug("power on: 'pduclient --command on'")
        logger.target("U-Boot 2023.01 \"board\": tab\there, back\\slash")
        logger.feedback("other namespace", namespace="host")
        logger.info("Waiting for start message: Stress tests starting in 10 seconds")
        for line in console_text.split("\n")[:-1]:
            logger.target(line)
        logger.results({"definition": "varn-stress", "case": "iteration_0", "result": "pass",
                        "level": "3.1", "extra": {"test_case_id": "Iteration 0"}})
        logger.info("ok: end string found, lava test monitoring stopped")
        logger.removeHandler(handler)
    return "U-Boot 2023.01 \"board\": tab\there, back\\slash\n" + console_text


def varn_log(path):
    run = subprocess.run([ARGS.varn_log, "check", path], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=300, check=False)
    # The first line names the log; the rest is the check.
    return run.returncode, run.stdout.decode().split("\n", 1)[1]


class LavaLog(unittest.TestCase):
    def test_the_readme_command_gives_back_the_console_for_varn_log(self):
        command = readme_command()
        for name, args, status in [("failed", ["--fault", "corrupt=5@iter#3"], 1),
                                   ("read error", ["--fault", "status=2@iter#1.3"], 1),
                                   ("stopped", ["--stop-after", "2"], 3)]:
            text, _ = console(ARGS.varn_sim, *args)
            with self.subTest(run=name), tempfile.TemporaryDirectory() as work:
                expected = write_lava_log(os.path.join(work, "log.yaml"), text)
                # The README's command runs as written; "python3" is the Python with PyYAML.
                env = dict(os.environ, PATH=os.path.dirname(sys.executable) + os.pathsep
                           + os.environ.get("PATH", ""))
                subprocess.run(["sh", "-c", command], cwd=work, env=env, check=True, timeout=300)
                with open(os.path.join(work, "console.log"), encoding="utf-8", newline="") as f:
                    extracted = f.read()
                self.assertEqual(extracted, expected)
                original = os.path.join(work, "original.log")
                with open(original, "w", encoding="utf-8", newline="") as f:
                    f.write(expected)
                checked = varn_log(os.path.join(work, "console.log"))
                self.assertEqual(checked[0], status)
                self.assertEqual(checked, varn_log(original))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--varn-sim", "--varn-sim-short", "--varn-log", "--job", "--readme"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
