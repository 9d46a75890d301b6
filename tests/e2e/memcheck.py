"""Runs end-to-end tests with every kelpctl process under valgrind's memcheck.

    KELPCTL=build/kelpctl python3 memcheck.py virtual_node_test.VirtualNodeTest.test_list_formats ...

A wrapper script named kelpctl runs the real binary under
`valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect
--error-exitcode=99`, writing valgrind's report to a log file per process so
that the program's own standard error stays as the tests expect it. The
named tests run with KELPCTL pointing at the wrapper. Afterwards every log
is read: the run fails when a test failed, when no kelpctl process ran, or
when any process reported a memory error or definitely or indirectly lost
blocks ("still reachable" blocks, which libraries loaded at run time leave,
are listed but accepted). Child processes (kubectl) are not traced.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPRESSIONS = os.path.join(HERE, "memcheck.supp")

LOST = re.compile(r"(definitely|indirectly|possibly) lost: ([\d,]+) bytes in ([\d,]+) blocks")
REACHABLE = re.compile(r"still reachable: ([\d,]+) bytes in ([\d,]+) blocks")
ERRORS = re.compile(r"ERROR SUMMARY: ([\d,]+) errors")
COMMAND = re.compile(r"^==\d+== Command: (.*)$", re.M)
PARENT = re.compile(r"^==\d+== Parent PID: (\d+)$", re.M)


def number(text):
    return int(text.replace(",", ""))


def write_wrapper(directory, binary, logs):
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        sys.exit("valgrind is not installed")
    args = [valgrind, "--tool=memcheck", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
            "--error-exitcode=99", "--log-file=%s/kelpctl.%%p.log" % logs]
    if os.path.exists(SUPPRESSIONS):
        args.append("--suppressions=" + SUPPRESSIONS)
    wrapper = os.path.join(directory, "kelpctl")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec %s %s \"$@\"\n" % (" ".join("'%s'" % a for a in args), "'%s'" % binary))
    os.chmod(wrapper, 0o755)
    return wrapper


def read_log(path):
    with open(path, errors="replace") as f:
        text = f.read()
    summary = {"definitely": 0, "indirectly": 0, "possibly": 0, "reachable": 0}
    for kind, size, _ in LOST.findall(text):
        summary[kind] = number(size)
    reachable = REACHABLE.search(text)
    if reachable:
        summary["reachable"] = number(reachable.group(1))
    errors = ERRORS.search(text)
    summary["errors"] = number(errors.group(1)) if errors else None
    command = COMMAND.search(text)
    summary["command"] = command.group(1) if command else "?"
    parent = PARENT.search(text)
    summary["parent"] = parent.group(1) if parent else None
    return text, summary


def main(tests):
    binary = os.path.abspath(os.environ.get("KELPCTL") or os.path.join(HERE, "..", "..", "build", "kelpctl"))
    work = tempfile.mkdtemp(prefix="kelp-memcheck-")
    try:
        logs = os.path.join(work, "logs")
        os.makedirs(logs)
        env = dict(os.environ, KELPCTL=write_wrapper(work, binary, logs), PYTHONDONTWRITEBYTECODE="1")
        unit = subprocess.run([sys.executable, "-m", "unittest", "-v"] + tests, cwd=HERE, env=env)

        bad = []
        totals = {"definitely": 0, "indirectly": 0, "possibly": 0, "reachable": 0, "errors": 0}
        reports = {name: read_log(os.path.join(logs, name)) for name in sorted(os.listdir(logs))}
        pids = {name.split(".")[1] for name in reports}
        names = []
        for name, (text, summary) in reports.items():
            if summary["errors"] is None and summary["parent"] in pids:
                # A child forked by kelpctl that went on to exec kubectl:
                # valgrind stops following it there, before any summary.
                continue
            names.append(name)
            for key in totals:
                totals[key] += summary[key] or 0
            if summary["errors"] is None or summary["errors"] or summary["definitely"] or summary["indirectly"]:
                bad.append((name, text))
        print("memcheck: %d kelpctl processes; memory errors: %d; definitely lost: %d bytes; "
              "indirectly lost: %d bytes; possibly lost: %d bytes; still reachable: %d bytes in total"
              % (len(names), totals["errors"], totals["definitely"], totals["indirectly"], totals["possibly"],
                 totals["reachable"]))
        for name, text in bad:
            print("---- %s\n%s" % (name, text))
        if unit.returncode != 0:
            print("memcheck: the tests failed (exit code %d)" % unit.returncode)
        if not names:
            print("memcheck: no kelpctl process ran")
        return 0 if unit.returncode == 0 and names and not bad else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
