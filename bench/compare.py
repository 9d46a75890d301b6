#!/usr/bin/env python3
"""Compares commands by running them in turn, round after round.

    bench/compare.py [--json FILE] ROUNDS 'COMMAND' 'COMMAND' ...

Each round runs every command once, in the order given, so that a machine
whose speed drifts (other virtual machines, frequency changes) slows all of
them alike; hyperfine measures one command after the other instead. A
command is split like a shell word list; leading NAME=VALUE words set its
environment. For each command it prints the median and the mean (with its
standard error) of the wall time and of the CPU time (user + system, from
wait4), the ratios of the medians to the first command's, and the median
peak memory (maxrss). With --json, the medians also go to FILE as a list of objects
(command, wall_ms, cpu_ms, maxrss_kib). Output goes to /dev/null; a command
that fails stops the comparison. Three warm-up rounds are not counted.
"""
import json
import os
import shlex
import statistics
import subprocess
import sys
import time

WARMUP_ROUNDS = 3


def parse(command):
    words = shlex.split(command)
    env = dict(os.environ)
    while words and "=" in words[0] and not words[0].startswith(("/", ".")):
        name, value = words.pop(0).split("=", 1)
        env[name] = value
    return words, env


def main():
    args = sys.argv[1:]
    json_path = None
    if args[:1] == ["--json"] and len(args) > 1:
        json_path = args[1]
        args = args[2:]
    if len(args) < 2:
        sys.exit(__doc__)
    rounds = int(args[0])
    commands = args[1:]
    prepared = [parse(c) for c in commands]
    wall = [[] for _ in commands]
    cpu = [[] for _ in commands]
    rss = [[] for _ in commands]
    for round_number in range(rounds + WARMUP_ROUNDS):
        for i, (argv, env) in enumerate(prepared):
            start = time.perf_counter()
            child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - start
            if status != 0:
                sys.exit("failed (status %d): %s" % (status, commands[i]))
            if round_number >= WARMUP_ROUNDS:
                wall[i].append(elapsed * 1e3)
                cpu[i].append((usage.ru_utime + usage.ru_stime) * 1e3)
                rss[i].append(usage.ru_maxrss)

    def error(values):
        return statistics.stdev(values) / len(values) ** 0.5 if len(values) > 1 else 0.0

    base_wall = statistics.median(wall[0])
    base_cpu = statistics.median(cpu[0])
    summary = []
    for i, command in enumerate(commands):
        print("%s\n  wall median %.2f ms, mean %.2f ± %.2f ms (%.2fx); cpu median %.2f ms, mean %.2f ± %.2f ms (%.2fx);"
              " peak RSS %.1f MiB"
              % (command, statistics.median(wall[i]), statistics.mean(wall[i]), error(wall[i]),
                 statistics.median(wall[i]) / base_wall, statistics.median(cpu[i]), statistics.mean(cpu[i]),
                 error(cpu[i]), statistics.median(cpu[i]) / max(base_cpu, 1e-6), statistics.median(rss[i]) / 1024))
        summary.append({"command": command, "wall_ms": statistics.median(wall[i]),
                        "cpu_ms": statistics.median(cpu[i]), "maxrss_kib": statistics.median(rss[i])})
    if json_path:
        with open(json_path, "w") as out:
            json.dump(summary, out, indent=1)


if __name__ == "__main__":
    main()
