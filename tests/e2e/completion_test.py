"""Completion as a person meets it: zsh started plainly (zsh -f, no
compinit) completing through a terminal, fish showing descriptions, and the
virtual-node ids offered from the per-region cache that list, create and
delete keep, without a call to the API."""

import json
import os
import pty
import select
import shutil
import signal
import stat
import subprocess
import time
import unittest

from kelpctl_run import KELPCTL, REGION, EmulatorCase, KelpctlHome, context_yaml


def converse(argv, env, cwd, steps, timeout=20):
    """Runs argv on a terminal; for each (keys, wanted) types the keys and
    waits until the output holds `wanted`. Returns the output."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve(argv[0], argv, env)
    out = b""
    try:
        for keys, wanted in steps:
            os.write(fd, keys)
            end = time.monotonic() + timeout
            while wanted not in out and time.monotonic() < end:
                if select.select([fd], [], [], 0.2)[0]:
                    try:
                        chunk = os.read(fd, 4096)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        return out
                    out += chunk
            if wanted not in out:
                return out
        return out
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)


class ShellsTest(unittest.TestCase):
    def setUp(self):
        self.home = KelpctlHome()
        self.addCleanup(self.home.close)
        self.env = dict(self.home.env, PATH=os.path.dirname(os.path.abspath(KELPCTL)) + ":/usr/bin:/bin")

    def script(self, shell):
        path = os.path.join(self.home.home, "kelpctl." + shell)
        with open(path, "w") as f:
            f.write(self.home.run("completion", shell).out)
        return path

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_without_compinit(self):
        # A plain zsh has not started the completion system; the sourced
        # script starts it, and Tab then completes and lists with help.
        script = self.script("zsh")
        out = converse([shutil.which("zsh"), "-f", "-i"], dict(self.env, TERM="dumb"), self.home.home, [
            (b"PS1='> '; source %s; print loaded\n" % script.encode(), b"\r\nloaded"),
            (b"kelpctl ver\t", b"kelpctl version "),
            (b"\x15kelpctl co\t", b"config      -- default print kelp config, support args set-context"),
        ])
        text = out.decode("utf-8", "replace")
        self.assertNotIn("command not found", text)
        self.assertIn("kelpctl version ", text)
        self.assertIn("completion  -- print the shell completion script for bash, zsh or fish", text)
        self.assertIn("config      -- default print kelp config, support args set-context", text)

    @unittest.skipUnless(shutil.which("fish"), "fish is not installed")
    def test_fish_shows_descriptions(self):
        self.home.write_config("contexts:\n- name: ab\n")
        script = self.script("fish")
        cases = [
            ("kelpctl cl", "cluster\tcluster cmd\n"),
            ("kelpctl list --net", "--network-type\tnetwork type, vpc or public\n"),
            ("kelpctl list --network-type ", "public\nvpc\n"),
            ("kelpctl --context a", "ab\n"),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                proc = subprocess.run([shutil.which("fish"), "--no-config", "-c",
                                       "source $argv[1]; complete -C $argv[2]", script, line],
                                      capture_output=True, text=True, env=self.env, cwd=self.home.home, timeout=60)
                self.assertEqual((proc.returncode, proc.stdout), (0, want), proc)


class NodeIdCacheTest(EmulatorCase):
    def complete(self, *words):
        before = len(self.emulator.requests())
        result = self.kelpctl("__complete", *words)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(len(self.emulator.requests()), before, "completion made no call")
        return result.out.splitlines()

    def create(self):
        result = self.kelpctl("create")
        self.assertEqual(result.code, 0, result)
        return json.loads(result.out)["VirtualNodeId"]

    @property
    def cache(self):
        return os.path.join(self.home.kelp_dir, "cache", "nodes-" + REGION)

    def test_list_create_and_delete_keep_the_ids(self):
        self.assertEqual(self.complete("describe", ""), [])
        first, second = self.create(), self.create()
        # The context's node name comes with each id.
        for command in ("describe", "update", "delete"):
            with self.subTest(command=command):
                self.assertEqual(self.complete(command, ""), sorted([first + "\te2e-node", second + "\te2e-node"]))
        self.assertEqual(stat.S_IMODE(os.stat(self.cache).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(self.cache)).st_mode), 0o700)
        self.assertEqual(self.kelpctl("delete", first, "-f").code, 0)
        self.assertEqual(self.complete("describe", ""), [second + "\te2e-node"])
        # A node deleted elsewhere stays until the next listing, which is
        # the whole truth; one filtered by status is not.
        third = self.create()
        other = KelpctlHome()
        self.addCleanup(other.close)
        other.write_config(context_yaml())
        self.assertEqual(other.run("delete", second, "-f", env=self.emulator.env).code, 0)
        self.assertEqual(self.kelpctl("list", "--status", "Pending").code, 0)
        self.assertEqual([line.split("\t")[0] for line in self.complete("delete", "")], sorted([second, third]))
        self.assertEqual(self.kelpctl("list", "-o", "json").code, 0)
        self.assertEqual([line.split("\t")[0] for line in self.complete("delete", "")], [third])
        # Another region has a cache of its own.
        self.assertEqual(self.complete("describe", "--region-id", "cn-elsewhere", ""), [])
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.cache))), ["nodes-" + REGION])

    def test_a_failed_or_dry_call_leaves_the_cache(self):
        node = self.create()
        with open(self.cache) as f:
            before = f.read()
        self.emulator.fault("status", status=500)
        self.assertEqual(self.kelpctl("list").code, 255)
        for args in (["list", "--dry"], ["delete", node, "-f", "--dry"], ["create", "--dry"]):
            with self.subTest(args=args):
                self.assertEqual(self.kelpctl(*args).code, 0)
        with open(self.cache) as f:
            self.assertEqual(f.read(), before)


    def test_a_planted_cache_file_is_not_read(self):
        # A FIFO in place of the cache would block a plain read for good;
        # a link or an option-like id would steer Tab.
        node = self.create()
        cases = [
            ("a FIFO", lambda path: os.mkfifo(path, 0o600)),
            ("a link", lambda path: os.symlink(self.planted(), path)),
        ]
        for name, plant in cases:
            with self.subTest(name):
                os.unlink(self.cache)
                plant(self.cache)
                self.assertEqual(self.complete("describe", ""), [])
                created = self.kelpctl("create")
                self.assertEqual(created.code, 0, created)
                self.assertIn("VirtualNodeId", created.out)
                self.assertEqual(self.kelpctl("delete", node, "-f").code, 0)
                node = json.loads(created.out)["VirtualNodeId"]

    def planted(self):
        path = os.path.join(self.home.home, "planted")
        with open(path, "w") as f:
            f.write("--kubeconfig=/tmp/evil\tx\nvnd-planted\tx\n")
        return path


if __name__ == "__main__":
    unittest.main()
