#!/usr/bin/env python3
"""Runs select1.test to select5.test of the public sqllogictest corpus through
`sqlshell --slt`, when the folder named by the environment variable
QX_SLT_CORPUS holds them (the corpus is not part of the repository):

    run_slt_corpus.py SHELL

Each file must run to its end without a statement past its deadline, and
pass at least as many records as it passed when this check was written (the
failures left are the dialect's, tools/sqlshell/README.md). Without the
folder the check is skipped (exit code 77).
"""

import os
import re
import subprocess
import sys

SKIPPED = 77
# Records passed per file; a file may pass more, never fewer.
PASSED_AT_LEAST = {
    "select1.test": 1031,
    "select2.test": 915,
    "select3.test": 3125,
    "select4.test": 3782,
    "select5.test": 1436,
}
# Per statement, far above what any takes.
DEADLINE_MS = 60000


def main():
    shell = sys.argv[1]
    folder = os.environ.get("QX_SLT_CORPUS", "")
    files = [os.path.join(folder, name) for name in PASSED_AT_LEAST]
    if not folder or not all(os.path.isfile(f) for f in files):
        print("QX_SLT_CORPUS does not name a folder holding select1.test to select5.test")
        return SKIPPED
    result = subprocess.run([shell, "--slt", "--timeout", str(DEADLINE_MS)] + files,
                            capture_output=True, text=True, errors="replace")
    print(result.stdout)
    print(result.stderr, file=sys.stderr)
    failed = result.returncode != 0
    for name, floor in PASSED_AT_LEAST.items():
        found = re.search(re.escape(name) + r": records (\d+), passed (\d+), failed (\d+) "
                          r"\(timeouts (\d+)\), skipped (\d+)", result.stdout)
        if not found:
            print(f"{name}: no figures")
            failed = True
            continue
        passed, timeouts = int(found.group(2)), int(found.group(4))
        if passed < floor or timeouts != 0:
            print(f"{name}: passed {passed} (at least {floor} expected), timeouts {timeouts}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
