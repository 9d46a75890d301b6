"""Checks how the end-to-end tests start kelpctl (tests/e2e/kelpctl_run.py):
the Linux build exactly as named, the Windows build under a launcher and
run_with_env.exe with its paths in Windows form, and the printed Z: paths
turned back into the Linux paths the tests compare with.

Runs on Linux without Wine: each case imports the runner afresh in a child
Python with the environment the case names.
"""

import json
import os
import subprocess
import sys
import unittest

E2E = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e")

PROBE = """
import json, sys
sys.path.insert(0, sys.argv[1])
import kelpctl_run
request = json.loads(sys.argv[2])
if request["what"] == "command":
    command, env = kelpctl_run.target_command(request["args"], request["env"])
    print(json.dumps({"command": command, "env": env}))
else:
    print(json.dumps({"text": kelpctl_run.host_text(request["text"])}))
"""


def probe(environment, **request):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONDONTWRITEBYTECODE": "1"}
    env.update(environment)
    proc = subprocess.run([sys.executable, "-c", PROBE, E2E, json.dumps(request)], env=env,
                          capture_output=True, text=True, timeout=60, check=True)
    return json.loads(proc.stdout)


LINUX = {"KELPCTL": "/b/kelpctl"}
WINDOWS = {"KELPCTL": "/b/w/kelpctl.exe", "KELP_RUN_WITH_ENV_EXE": "/b/w/run_with_env.exe",
           "KELPCTL_LAUNCHER": "env 'WINEPREFIX=/b/w/wine prefix' WINEDEBUG=-all wine64"}


class RunnerTest(unittest.TestCase):
    def test_linux_build_runs_as_named(self):
        env = {"HOME": "/h", "PATH": "/bin:/usr/bin", "SSL_CERT_FILE": "/c/ca.pem"}
        args = ["config", "--kubeconfig", "/k", "a\\b"]
        got = probe(LINUX, what="command", args=args, env=env)
        self.assertEqual({"command": ["/b/kelpctl"] + args, "env": env}, got)
        text = "open Z:\\x\\y: no such file\r\n"
        self.assertEqual(text, probe(LINUX, what="text", text=text)["text"])

    def test_linux_build_under_a_launcher(self):
        got = probe(dict(LINUX, KELPCTL_LAUNCHER="valgrind -q"), what="command", args=["version"], env={})
        self.assertEqual(["valgrind", "-q", "/b/kelpctl", "version"], got["command"])

    def test_windows_build_hands_home_path_and_paths_over(self):
        env = {"HOME": "/tmp/h", "PATH": "/tmp/bin:/usr/bin", "SSL_CERT_FILE": "/tmp/ca.pem", "TZ": "CST-8"}
        got = probe(WINDOWS, what="command", args=["config", "--kubeconfig", "/k", "~/x", "-o", "json"], env=env)
        self.assertEqual(["env", "WINEPREFIX=/b/w/wine prefix", "WINEDEBUG=-all", "wine64", "/b/w/run_with_env.exe",
                          "-u", "HOME", "-u", "HOMEDRIVE", "-u", "HOMEPATH", "USERPROFILE=Z:\\tmp\\h",
                          "PATH=Z:\\tmp\\bin;Z:\\usr\\bin", "--", "Z:\\b\\w\\kelpctl.exe",
                          "config", "--kubeconfig", "Z:\\k", "~/x", "-o", "json"], got["command"])
        self.assertEqual({"SSL_CERT_FILE": "Z:\\tmp\\ca.pem", "TZ": "CST-8", "PATH": "/usr/local/bin:/usr/bin:/bin"},
                         got["env"])

    def test_windows_paths_in_output_read_as_linux_paths(self):
        cases = [
            ("open Z:\\tmp\\h\\.kelp\\config: no such file\n", "open /tmp/h/.kelp/config: no such file\n"),
            ("[KUBECONFIG=Z:\\k] kubectl apply -f Z:\\d\\a.yaml\r\n", "[KUBECONFIG=/k] kubectl apply -f /d/a.yaml\r\n"),
            ('path "z:/tmp/x" (Z:\\y)', 'path "/tmp/x" (/y)'),
            ("C:\\Windows and AZ:\\x stay", "C:\\Windows and AZ:\\x stay"),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(want, probe(WINDOWS, what="text", text=text)["text"])


if __name__ == "__main__":
    unittest.main()
