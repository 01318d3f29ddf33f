#!/usr/bin/env python3
"""tests/report/junit_read.py - JUnit XML files as Debian's junitparser reads them, printed as JSON
for tests/report/junit_test.cpp to compare with what varn-log wrote: per file its suites (name,
counts, timestamp, properties) and their cases (name, classname, results with tag, message, type
and text)."""
import json
import sys

from junitparser import JUnitXml, TestSuite


def suites_of(xml):
    # A file whose root is one <testsuite> reads as that suite; <testsuites> as its suites.
    return [xml] if isinstance(xml, TestSuite) else list(xml)


def read(path):
    xml = JUnitXml.fromfile(path)
    out = {"root": type(xml).__name__, "suites": []}
    for suite in suites_of(xml):
        entry = {
            "name": suite.name,
            "tests": suite.tests,
            "failures": suite.failures,
            "errors": suite.errors,
            "skipped": suite.skipped,
            "time": suite.time,
            "timestamp": suite.timestamp,
            "properties": [[p.name, p.value] for p in suite.properties()],
            "cases": [],
        }
        for case in suite:
            entry["cases"].append({
                "name": case.name,
                "classname": case.classname,
                "results": [{"tag": r._tag, "message": r.message, "type": r.type, "text": r.text}
                            for r in case.result],
            })
        out["suites"].append(entry)
    return out


if __name__ == "__main__":
    json.dump({path: read(path) for path in sys.argv[1:]}, sys.stdout)
