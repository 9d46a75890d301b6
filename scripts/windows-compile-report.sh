#!/usr/bin/env bash
# Compiles every translation unit of a configured Windows build directory on
# its own, whatever the others do, and writes BUILD_DIR/compile-report.txt:
# the units that fail, each with its compiler errors. ninja stops compiling a
# library's dependants once the library fails, so its log alone does not
# show every unit that still needs porting.
#
#   scripts/windows-compile-report.sh BUILD_DIR
#
# Environment: JOBS (default: all cores). Exits 0 whatever the units do.
set -euo pipefail

build=$(cd "${1:?usage: windows-compile-report.sh BUILD_DIR}" && pwd)
jobs=${JOBS:-$(nproc)}

python3 - "$build" "$jobs" <<'PY'
import concurrent.futures
import json
import os
import subprocess
import sys

build, jobs = sys.argv[1], int(sys.argv[2])
# The sources the build directory was configured from.
with open(os.path.join(build, "CMakeCache.txt")) as cache:
    repo = next(l.split("=", 1)[1].strip() for l in cache if l.startswith("CMAKE_HOME_DIRECTORY:"))
units = json.load(open(os.path.join(build, "compile_commands.json")))

# Generated files (embedded sources, stamped headers) are made first. ninja
# would first build the libraries their target links, which may be what
# fails, so only the last command of each, the one that writes the file, is
# run.
targets = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"],
                         capture_output=True, text=True).stdout.splitlines()
generated = [line.rsplit(":", 1)[0] for line in targets
             if line.endswith(": CUSTOM_COMMAND") and not line.startswith(("/", "CMakeFiles/"))
             and "/CMakeFiles/" not in line]
for output in generated:
    if not os.path.exists(os.path.join(build, output)):
        commands = subprocess.run(["ninja", "-C", build, "-t", "commands", output],
                                  capture_output=True, text=True).stdout.splitlines()
        if commands:
            subprocess.run(commands[-1], shell=True, cwd=build,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def Compile(unit):
    result = subprocess.run(unit["command"], shell=True, cwd=unit["directory"],
                            capture_output=True, text=True)
    errors = [line.replace(repo + os.sep, "") for line in result.stderr.splitlines()
              if " error: " in line or "fatal error:" in line]
    return os.path.relpath(unit["file"], repo), result.returncode, errors


with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    results = sorted(pool.map(Compile, units))
failed = [r for r in results if r[1] != 0]
with open(os.path.join(build, "compile-report.txt"), "w") as report:
    report.write(f"{len(failed)} of {len(results)} translation units fail to compile\n")
    for name, _, errors in failed:
        report.write(f"\n{name}\n")
        for line in errors:
            report.write(f"  {line}\n")
print(f"{len(failed)} of {len(results)} translation units fail to compile: "
      f"{os.path.join(build, 'compile-report.txt')}")
PY
