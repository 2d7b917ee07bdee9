#!/usr/bin/env python3
"""Runs a script through the SQL shell and compares its output byte for byte.

    run_script.py SHELL SCRIPT EXPECTED [--timeout MS] [--waits REASON]

SCRIPT is an SQL script, or a Python program (.py) that writes one to its
standard output (inputs too large or too odd to keep as files). The script
runs twice, each time on a fresh empty database folder: from the file and
from standard input. Both outputs must equal EXPECTED and the exit code must
be 0. With --waits the case is skipped (exit code 77) with REASON: its
statements do not run yet.

    run_script.py SHELL --exit-codes

checks the exit codes and messages of bad arguments and of a database
folder that cannot be opened.
"""

import difflib
import os
import subprocess
import sys
import tempfile

SKIPPED = 77
# Far above what any case takes; a hang fails instead of blocking the run.
LIMIT_SECONDS = 300


def run(shell, arguments, stdin=None):
    return subprocess.run([shell] + arguments, stdin=stdin, capture_output=True,
                          timeout=LIMIT_SECONDS)


def differences(expected, actual):
    lines = difflib.unified_diff(expected.decode("utf-8", "replace").splitlines(True),
                                 actual.decode("utf-8", "replace").splitlines(True),
                                 "expected", "actual")
    return "".join(list(lines)[:200])


def check_script(shell, script, expected_file, options):
    with open(expected_file, "rb") as f:
        expected = f.read()
    with tempfile.TemporaryDirectory() as work:
        if script.endswith(".py"):
            made = subprocess.run([sys.executable, script], capture_output=True, check=True)
            script = os.path.join(work, "script.sql")
            with open(script, "wb") as f:
                f.write(made.stdout)
        failed = False
        for way in ("file", "stdin"):
            folder = tempfile.mkdtemp(dir=work)
            if way == "file":
                result = run(shell, options + [folder, script])
            else:
                with open(script, "rb") as f:
                    result = run(shell, options + [folder], stdin=f)
            if result.returncode != 0:
                print(f"{way}: exit code {result.returncode}: "
                      f"{result.stderr.decode('utf-8', 'replace')}")
                failed = True
            if result.stdout != expected:
                print(f"{way}: the output differs\n" + differences(expected, result.stdout))
                failed = True
        return 1 if failed else 0


def check_exit_codes(shell):
    failures = []
    with tempfile.TemporaryDirectory() as work:
        missing = os.path.join(work, "missing")
        a_file = os.path.join(work, "file")
        with open(a_file, "w") as f:
            f.write("x")
        cases = [
            ([], 2, "usage: sqlshell"),
            (["--timeout"], 2, "usage: sqlshell"),
            (["--timeout", "x", work], 2, "usage: sqlshell"),
            (["--timeout", "-1", work], 2, "usage: sqlshell"),
            (["--bogus", work], 2, "usage: sqlshell"),
            ([work, a_file, a_file], 2, "usage: sqlshell"),
            ([work, missing], 2, "sqlshell: " + missing),
            ([missing], 1, "sqlshell: " + missing),
            ([a_file], 1, "sqlshell: " + a_file),
            (["--slt"], 2, "usage: sqlshell"),
            (["--slt", "--failures", "x", a_file], 2, "usage: sqlshell"),
            (["--failures", "3", work], 2, "usage: sqlshell"),
            (["--slt", missing], 2, "sqlshell: " + missing),
        ]
        for arguments, code, message in cases:
            result = run(shell, arguments, stdin=subprocess.DEVNULL)
            stderr = result.stderr.decode("utf-8", "replace")
            if result.returncode != code or not stderr.startswith(message) or result.stdout:
                failures.append(f"{arguments}: exit code {result.returncode}, "
                                f"stderr {stderr!r}, stdout {result.stdout!r}")
        # An empty input ends at once and well.
        result = run(shell, [work], stdin=subprocess.DEVNULL)
        if result.returncode != 0 or result.stdout or result.stderr:
            failures.append(f"empty input: exit code {result.returncode}, {result.stderr!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


def main():
    arguments = sys.argv[1:]
    if len(arguments) == 2 and arguments[1] == "--exit-codes":
        return check_exit_codes(arguments[0])
    if len(arguments) < 3:
        print(__doc__)
        return 2
    shell, script, expected = arguments[:3]
    options = []
    rest = arguments[3:]
    while rest:
        if rest[0] == "--waits" and len(rest) > 1:
            print(f"skipped: {rest[1]}")
            return SKIPPED
        if rest[0] == "--timeout" and len(rest) > 1:
            options += ["--timeout", rest[1]]
            rest = rest[2:]
            continue
        print(__doc__)
        return 2
    return check_script(shell, script, expected, options)


if __name__ == "__main__":
    sys.exit(main())
