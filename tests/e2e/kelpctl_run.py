"""Running the built kelpctl in a throw-away home, and the API emulator.

    with KelpctlHome() as home:
        result = home.run("config", "default")
        result.out, result.err, result.code
"""

import json
import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.request
import ssl

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "emulator"))

import harness  # noqa: E402  (the emulator's own test harness)

KELPCTL = os.environ.get("KELPCTL") or os.path.join(ROOT, "build", "kelpctl")
# A command the binary runs under, split as a shell would: empty for the
# Linux build, "env WINEPREFIX=... WINEDEBUG=-all LANG=C.UTF-8 wine64" for
# the Windows one.
LAUNCHER = shlex.split(os.environ.get("KELPCTL_LAUNCHER", ""))
# The Windows build runs under Wine, which replaces HOME, PATH and the
# profile variables of the Linux side: run_with_env.exe hands them over, the
# home as USERPROFILE (the home-directory rule's Windows form).
WINDOWS = KELPCTL.lower().endswith(".exe")
RUN_WITH_ENV = os.environ.get("KELP_RUN_WITH_ENV_EXE", "")
REGION = "cn-lakeside"
KEY_ID = "AKIDkelpe2e"
KEY_SECRET = "s3cret-for-e2e-only"


def windows_path(path):
    """A Linux path as a Windows process under Wine sees it (the Z: drive)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


_WINDOWS_PATH = re.compile(r"\b[Zz]:[\\/]([^\s\"'`:;,()\[\]]*)")


def host_text(text):
    """`text` with the Z: paths a Windows process printed as Linux paths, so
    that tests compare them with the paths they made. Unchanged on Linux."""
    if not WINDOWS:
        return text
    return _WINDOWS_PATH.sub(lambda m: "/" + m.group(1).replace("\\", "/"), text)


def _target_value(value):
    return windows_path(value) if WINDOWS and value.startswith("/") else value


def target_command(args, env):
    """The command line and environment that run kelpctl with `args` and
    `env`: as given on Linux; for the Windows build under the launcher,
    through run_with_env.exe, with absolute Linux paths among the arguments
    and values in their Windows form and PATH's entries joined with ";"."""
    if not WINDOWS:
        return LAUNCHER + [KELPCTL] + list(args), env
    if not RUN_WITH_ENV:
        raise unittest.SkipTest("the Windows build's tests need KELP_RUN_WITH_ENV_EXE")
    outer = dict(env)
    handed = []
    if "HOME" in outer:
        home = windows_path(outer.pop("HOME"))
        handed += ["-u", "HOME", "-u", "HOMEDRIVE", "-u", "HOMEPATH", "USERPROFILE=" + home]
    if "PATH" in outer:
        entries = [windows_path(p) for p in outer.pop("PATH").split(":") if p]
        handed.append("PATH=" + ";".join(entries))
    for name in ("USERPROFILE", "HOMEDRIVE", "HOMEPATH", "TEMP", "TMP"):
        if name in outer:
            handed.append(name + "=" + _target_value(outer.pop(name)))
    outer = {name: _target_value(value) for name, value in outer.items()}
    # The launcher itself is found on the Linux side's own search path.
    outer["PATH"] = "/usr/local/bin:/usr/bin:/bin"
    command = LAUNCHER + [RUN_WITH_ENV, *handed, "--", windows_path(KELPCTL)]
    return command + [_target_value(a) for a in args], outer


class Result:
    def __init__(self, proc):
        self.out = host_text(proc.stdout.decode("utf-8", "replace"))
        self.err = host_text(proc.stderr.decode("utf-8", "replace"))
        self.code = proc.returncode

    def __repr__(self):
        return "code=%d\n--- out\n%s\n--- err\n%s" % (self.code, self.out, self.err)


class KelpctlHome:
    """A temporary HOME (and working directory) in which kelpctl runs with a
    minimal environment."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="kelpctl-e2e-")
        # A time zone far from UTC, so that a client sending local time
        # instead of UTC fails the emulator's timestamp check.
        self.env = {"HOME": self.home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "CST-8"}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        shutil.rmtree(self.home, ignore_errors=True)

    @property
    def kelp_dir(self):
        return os.path.join(self.home, ".kelp")

    @property
    def config_path(self):
        return os.path.join(self.kelp_dir, "config")

    def write_config(self, text, mode=0o600):
        os.makedirs(self.kelp_dir, exist_ok=True)
        with open(self.config_path, "w") as f:
            f.write(text)
        os.chmod(self.config_path, mode)

    def read_config(self):
        with open(self.config_path) as f:
            return f.read()

    def run(self, *args, stdin=b"", env=None, timeout=60, preexec_fn=None):
        full_env = dict(self.env)
        full_env.update(env or {})
        command, full_env = target_command(args, full_env)
        proc = subprocess.run(command, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=full_env, cwd=self.home, timeout=timeout,
                              preexec_fn=preexec_fn)
        return Result(proc)


def limit_file_size(limit):
    """For preexec_fn: files the child writes may not grow past `limit`
    bytes; writes beyond fail with EFBIG instead of killing the child."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def context_yaml(name="e2e", region=REGION, key_id=KEY_ID, secret=KEY_SECRET, extra=""):
    return (
        "kind: kelp\n"
        "contexts:\n"
        "- name: %s\n"
        "  region-id: %s\n"
        "  access-key-id: %s\n"
        "  access-key-secret: %s\n"
        "  vswitch-id: vsw-e2e-1,vsw-e2e-2\n"
        "  security-group-id: sg-e2e\n"
        "  resource-group-id: rg-e2e\n"
        "  kelp-name: e2e-node\n"
        "  kubeconfig: ~/node-kubeconfig\n"
        "%s"
        "current-context: %s\n" % (name, region, key_id, secret, extra, name))


class Emulator:
    """The API emulator on a free port, with a home whose context talks to it."""

    def __init__(self, args=(), keys=None):
        self.state = tempfile.mkdtemp(prefix="kelp-emulator-")
        self.process = harness.EmulatorProcess(self.state, keys=keys or {KEY_ID: KEY_SECRET}, regions=(REGION,),
                                               args=args)

    def __enter__(self):
        self.process.start()
        return self

    def __exit__(self, *exc):
        self.process.stop()
        shutil.rmtree(self.state, ignore_errors=True)

    @property
    def env(self):
        info = self.process.info
        return {"KELPCTL_SERVICE_DOMAIN": info["domain"], "SSL_CERT_FILE": info["ca_file"]}

    def _admin(self, method, path, body=None):
        context = ssl.create_default_context(cafile=self.process.info["ca_file"])
        conn = harness.LoopbackHTTPSConnection("admin.%s.localhost" % REGION, self.process.port,
                                               context=context, timeout=30)
        data = json.dumps(body).encode() if body is not None else None
        conn.request(method, path, body=data, headers={"Content-Type": "application/json"})
        answer = conn.getresponse().read()
        conn.close()
        return json.loads(answer) if answer else None

    def fault(self, name, count=1, **params):
        body = {"fault": name, "count": count}
        body.update(params)
        self._admin("POST", "/__control", body)

    def reset(self):
        """Clears faults, the request log and the stored nodes."""
        self._admin("POST", "/__reset", {"store": True})

    def requests(self):
        return self._admin("GET", "/__requests")["requests"]


class EmulatorCase(unittest.TestCase):
    """One emulator for the whole class and, for every test, a fresh home
    whose context talks to it, with the kubeconfig file the context names."""

    emulator_args = ()
    context_extra = ""  # more context settings, as YAML lines
    kubeconfig_text = "apiVersion: v1\nkind: Config\n"
    kelpctl_timeout = 60

    @classmethod
    def setUpClass(cls):
        cls.emulator = Emulator(args=cls.emulator_args)
        cls.emulator.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.emulator.__exit__(None, None, None)

    def setUp(self):
        self.emulator.reset()
        self.home = KelpctlHome()
        self.addCleanup(self.home.close)
        self.home.write_config(context_yaml(extra=self.context_extra))
        with open(os.path.join(self.home.home, "node-kubeconfig"), "w") as f:
            f.write(self.kubeconfig_text)

    def kelpctl(self, *args, env=None, **kwargs):
        """Runs kelpctl in the home, with the emulator's environment and `env`."""
        full = dict(self.emulator.env)
        full.update(env or {})
        return self.home.run(*args, env=full, timeout=self.kelpctl_timeout, **kwargs)
