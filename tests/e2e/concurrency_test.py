"""Several kelpctl processes at once: rewrites of the configuration file are
serialised by its lock file, and parallel calls to the API emulator agree."""

import fcntl
import json
import os
import re
import signal
import stat
import subprocess
import threading
import time
import unittest

from kelpctl_run import KELPCTL, Emulator, KelpctlHome, context_yaml

PROCESSES = 50


def context_text(name, n, indent=""):
    """One context with values of its own, numbered by n."""
    lines = [
        "- name: %s" % name,
        "  kelp-name: node-%d" % n,
        "  region-id: region-%d" % n,
        "  network-type: %s" % ("vpc" if n % 2 else "public"),
        "  access-key-id: AKID-%d" % n,
        "  access-key-secret: secret-%d-x7" % n,
        "  vswitch-id: vsw-%d-a,vsw-%d-b" % (n, n),
        "  security-group-id: sg-%d" % n,
        "  resource-group-id: rg-%d" % n,
        "  kubeconfig: ~/kube-%d" % n,
        "  taints:",
        "  - key: taint-%d" % n,
        "    value: v%d" % n,
        "    effect: NoSchedule",
        "  tags:",
        "  - key: tag-%d" % n,
        "    value: t%d" % n,
    ]
    return "".join(indent + line + "\n" for line in lines)


ORIGINAL_NAMES = ["other-1", "alpha", "other-2", "beta", "other-3"]


def config_text(names, current):
    """A configuration holding the numbered contexts `names` (a name's number
    is its place in ORIGINAL_NAMES, or its own suffix for added ones)."""
    body = "".join(context_text(name, ORIGINAL_NAMES.index(name) if name in ORIGINAL_NAMES
                                else 100 + int(name.split("-")[1])) for name in names)
    return "kind: kelp\ncontexts:\n%scurrent-context: %s\n" % (body, current)


def canonical(text, current):
    """The file kelpctl writes for `text` once `current` is made current."""
    with KelpctlHome() as scratch:
        scratch.write_config(text)
        result = scratch.run("config", "set-context", current)
        assert result.code == 0, result
        return scratch.read_config()


class LockedWriter:
    """Another program honouring the configuration lock: it takes the lock
    as kelpctl does (flock on "<config>.lock", retried when the holder
    removed the file meanwhile) and adds one context at a time."""

    def __init__(self, path):
        self.path = path
        self.lock_path = path + ".lock"

    def _lock(self):
        while True:
            fd = os.open(self.lock_path, os.O_RDWR | os.O_CREAT, 0o600)
            fcntl.flock(fd, fcntl.LOCK_EX)
            try:
                if os.stat(self.lock_path).st_ino == os.fstat(fd).st_ino:
                    return fd
            except FileNotFoundError:
                pass
            os.close(fd)

    def add_context(self, name, n):
        fd = self._lock()
        try:
            with open(self.path) as f:
                text = f.read()
            # Insert the new context first, at the indentation the file uses.
            head, rest = text.split("contexts:\n", 1)
            indent = rest[:len(rest) - len(rest.lstrip(" "))]
            text = head + "contexts:\n" + context_text(name, n, indent) + rest
            temp = self.path + ".writer-tmp"
            with open(temp, "w") as f:
                f.write(text)
                f.flush()
                os.fsync(f.fileno())
            os.chmod(temp, 0o600)
            os.rename(temp, self.path)
        finally:
            os.unlink(self.lock_path)
            os.close(fd)


class ConfigurationLockTest(unittest.TestCase):
    def setUp(self):
        self.home = KelpctlHome()
        self.addCleanup(self.home.close)
        self.original = config_text(ORIGINAL_NAMES, "other-1")
        self.home.write_config(self.original)

    def start_set_context(self):
        """PROCESSES set-context runs started together, alternating alpha
        and beta."""
        return [subprocess.Popen([KELPCTL, "config", "set-context", "alpha" if i % 2 == 0 else "beta"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.home.env,
                                 cwd=self.home.home)
                for i in range(PROCESSES)]

    def wait_all(self, processes):
        outcomes = []
        for proc in processes:
            out, err = proc.communicate(timeout=120)
            outcomes.append((proc.returncode, out.decode(), err.decode()))
        for i, outcome in enumerate(outcomes):
            self.assertEqual(outcome, (0, "", ""), "process %d" % i)

    def current_context(self):
        text = self.home.read_config()
        match = re.search(r"\ncurrent-context: (\S+)\n$", text)
        self.assertIsNotNone(match, text)
        return match.group(1)

    def assertOwnerOnlyAndAlone(self):
        self.assertEqual(stat.S_IMODE(os.stat(self.home.config_path).st_mode), 0o600)
        self.assertEqual(os.listdir(self.home.kelp_dir), ["config"], "no lock or temporary file is left")

    def test_parallel_set_context_leaves_one_whole_file(self):
        self.wait_all(self.start_set_context())
        current = self.current_context()
        self.assertIn(current, ("alpha", "beta"))
        # Byte for byte what one single run writes: every context is there
        # with all its values, the secrets included.
        written = self.home.read_config()
        self.assertEqual(written, canonical(self.original, current))
        # And, read without kelpctl, each value still stands under its own key.
        lines = {line.strip(" -") for line in written.splitlines()}
        for name in ORIGINAL_NAMES:
            for line in context_text(name, ORIGINAL_NAMES.index(name)).splitlines():
                if not line.endswith(":"):
                    self.assertIn(line.strip(" -"), lines)
        printed = self.home.run("config")
        self.assertEqual(printed.code, 0, printed)
        self.assertOwnerOnlyAndAlone()

    def test_contexts_added_meanwhile_are_not_dropped(self):
        # A set-context that read the file before another writer added a
        # context must not write the old list back.
        writer = LockedWriter(self.home.config_path)
        added = ["added-%d" % i for i in range(20)]

        def add_all():
            for i, name in enumerate(added):
                writer.add_context(name, 100 + i)
                time.sleep(0.005)

        thread = threading.Thread(target=add_all)
        processes = self.start_set_context()
        thread.start()
        self.wait_all(processes)
        thread.join(timeout=120)
        self.assertFalse(thread.is_alive())

        current = self.current_context()
        self.assertIn(current, ("alpha", "beta"))
        # Each addition went first, so the newest is at the top.
        want = config_text(list(reversed(added)) + ORIGINAL_NAMES, current)
        self.assertEqual(canonical(self.home.read_config(), current), canonical(want, current))
        self.assertOwnerOnlyAndAlone()

    def wait_until_sleeping(self, proc):
        """Waits until `proc` sleeps between tries for the lock; it sleeps
        nowhere else."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None:
            with open("/proc/%d/wchan" % proc.pid) as f:
                if "nanosleep" in f.read():
                    return
            time.sleep(0.01)
        self.fail("set-context never waited for the lock")

    def test_a_held_lock_makes_set_context_wait(self):
        # Once the holder lets go, the waiting set-context goes on; a signal
        # while it waits ends it without touching the holder's lock file.
        for interrupted in (False, True):
            with self.subTest(interrupted=interrupted):
                before = self.home.read_config()
                writer = LockedWriter(self.home.config_path)
                fd = writer._lock()
                proc = subprocess.Popen([KELPCTL, "config", "set-context", "beta"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=self.home.env, cwd=self.home.home)
                self.wait_until_sleeping(proc)
                self.assertIsNone(proc.poll(), "set-context waits for the lock")
                self.assertEqual(self.home.read_config(), before)
                if interrupted:
                    proc.send_signal(signal.SIGINT)
                    proc.communicate(timeout=60)
                    self.assertEqual(proc.returncode, -signal.SIGINT)
                    self.assertTrue(os.path.exists(writer.lock_path), "the holder's lock stays")
                    self.assertEqual(self.home.read_config(), before)
                os.unlink(writer.lock_path)
                os.close(fd)
                if not interrupted:
                    out, err = proc.communicate(timeout=60)
                    self.assertEqual((proc.returncode, out, err), (0, b"", b""))
                    self.assertEqual(self.current_context(), "beta")


class ParallelCallsTest(unittest.TestCase):
    def test_parallel_lists_agree(self):
        with Emulator() as emulator, KelpctlHome() as home:
            home.write_config(context_yaml())
            with open(os.path.join(home.home, "node-kubeconfig"), "w") as f:
                f.write("apiVersion: v1\nkind: Config\n")
            env = dict(home.env)
            env.update(emulator.env)
            for _ in range(2):
                created = home.run("create", env=emulator.env)
                self.assertEqual(created.code, 0, created)
            processes = [subprocess.Popen([KELPCTL, "list", "-o", "json"], stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, env=env, cwd=home.home)
                         for _ in range(20)]
            outcomes = []
            for proc in processes:
                out, err = proc.communicate(timeout=120)
                outcomes.append((proc.returncode, out.decode(), err.decode()))
            for code, out, err in outcomes:
                self.assertEqual((code, err), (0, ""))
            self.assertEqual(len(json.loads(outcomes[0][1])), 2)
            self.assertEqual({out for _, out, _ in outcomes}, {outcomes[0][1]})


if __name__ == "__main__":
    unittest.main()
