#!/usr/bin/env python3
"""Runs a command RUNS times with its output thrown away and writes, one line
per run, "user system maxrss_kib" as wait4 reports them for the child.

Usage: rusage.py RUNS OUT_FILE COMMAND [ARG...]
"""
import os
import subprocess
import sys


def main():
    runs, out_path, command = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    with open(out_path, "w") as out:
        for _ in range(runs):
            proc = subprocess.Popen(command, stdout=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            if proc.returncode != 0:
                sys.exit("%s exited with %d" % (command[0], proc.returncode))
            out.write("%.6f %.6f %d\n" % (usage.ru_utime, usage.ru_stime, usage.ru_maxrss))


if __name__ == "__main__":
    main()
