"""Shared pieces of the cluster and add-on end-to-end tests: a sandbox with
its own home, working directory and PATH, the built kelpctl, the stand-in
API server and the fake kubectl."""

import base64
import glob
import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from kube_apiserver import ApiServer
from kelpctl_run import WINDOWS, host_text, target_command, windows_path

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

BUILT_IN_ROLES = [
    "system:node",
    "system:node-proxier",
    "system:certificates.k8s.io:certificatesigningrequests:nodeclient",
    "system:certificates.k8s.io:certificatesigningrequests:selfnodeclient",
]


def kelpctl_path():
    path = os.environ.get("KELPCTL")
    if path:
        return path
    found = sorted(glob.glob(os.path.join(REPO, "build*", "kelpctl")), key=os.path.getmtime)
    if not found:
        raise unittest.SkipTest("no built kelpctl; set KELPCTL")
    return found[-1]


def real_kubectl():
    """The directory of the real kubectl, or None."""
    found = shutil.which("kubectl", path="/usr/local/bin:/usr/bin:/bin")
    return os.path.dirname(found) if found else None


def provider_constant(name):
    """A value of pkg/assets/provider.hpp, so the tests follow its one definition."""
    with open(os.path.join(REPO, "pkg", "assets", "provider.hpp")) as f:
        for line in f:
            if f"std::string_view {name} = " in line:
                return line.split('"')[1]
    raise KeyError(name)


ROLE_LABEL = provider_constant("kRoleLabelPrefix") + "/kelp"
DEFAULT_REGISTRY = provider_constant("kDefaultRegistry")
SELECTOR_GROUP = provider_constant("kSelectorApiGroup")


class Result:
    def __init__(self, proc):
        self.code = proc.returncode
        self.out = host_text(proc.stdout.decode())
        self.err = host_text(proc.stderr.decode())

    def __repr__(self):
        return f"Result(code={self.code}, out={self.out[-2000:]!r}, err={self.err[-2000:]!r})"


class Sandbox:
    """A home directory (kubectl runs there and keeps its cache in
    .kube/cache), a working directory for kelpctl and a bin directory."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kelp-e2e-")
        self.home = os.path.join(self.root, "home")
        self.work = os.path.join(self.root, "work")
        self.bin = os.path.join(self.root, "bin")
        for d in (self.home, self.work, self.bin):
            os.makedirs(d)
        self.kelpctl = kelpctl_path()
        self.path = self.bin

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    @property
    def deploy(self):
        return os.path.join(self.home, ".kelp", "deploy")

    def addon_dir(self, name):
        return os.path.join(self.home, ".kelp", "addon", name)

    def run(self, *args, path=None, extra_env=None, umask=None, pass_fds=()):
        env = {"HOME": self.home, "PATH": path if path is not None else self.path}
        env.update(extra_env or {})
        preexec = None if umask is None else (lambda: os.umask(umask))
        command, env = target_command(args, env) if WINDOWS else ([self.kelpctl, *args], env)
        proc = subprocess.run(command, cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=300, preexec_fn=preexec, pass_fds=pass_fds)
        return Result(proc)

    def write(self, relative, text, mode=0o644):
        path = os.path.join(self.home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def write_kubeconfig(self, server_url, relative=".kube/config"):
        return self.write(relative, f"""apiVersion: v1
kind: Config
clusters:
- name: stand-in
  cluster:
    server: {server_url}
users:
- name: admin
  user:
    token: admin-token
contexts:
- name: stand-in
  context:
    cluster: stand-in
    user: admin
current-context: stand-in
""", 0o600)

    # --- fake kubectl -----------------------------------------------------

    def install_fake_kubectl(self, rules=(), default=None):
        """Puts the fake kubectl first on PATH; returns its path, see calls().
        The Windows build gets the Windows stand-in (KELP_FAKE_KUBECTL_EXE)
        as kubectl.exe, which logs to the log's Windows path."""
        self.fake_log = os.path.join(self.root, "calls.jsonl")
        if WINDOWS:
            if not os.environ.get("KELP_FAKE_KUBECTL_EXE"):
                raise unittest.SkipTest("the Windows build's tests need KELP_FAKE_KUBECTL_EXE")
            target = os.path.join(self.bin, "kubectl.exe")
            shutil.copy(os.environ["KELP_FAKE_KUBECTL_EXE"], target)
            log = windows_path(self.fake_log)
        else:
            target = os.path.join(self.bin, "kubectl")
            shutil.copy(os.path.join(HERE, "fake_kubectl"), target)
            log = self.fake_log
        os.chmod(target, 0o755)
        self.clear_calls()
        with open(os.path.join(self.bin, "fake_kubectl.json"), "w") as f:
            json.dump({"log": log, "rules": list(rules), "default": default or {}}, f)
        self.path = self.bin + ":/usr/bin:/bin"
        return target

    def calls(self):
        if not os.path.exists(self.fake_log):
            return []
        with open(self.fake_log, encoding="utf-8") as f:
            calls = [json.loads(line) for line in f]
        return [windows_call(call) for call in calls] if WINDOWS else calls

    def clear_calls(self):
        if os.path.exists(self.fake_log):
            os.remove(self.fake_log)


# What Windows needs in every program's environment to start it, which
# kelpctl.exe adds to kubectl's: the one difference to the Linux build's
# environment of kubectl.
WINDOWS_CHILD_VARIABLES = ("SystemRoot",)


def windows_call(call):
    """A call the Windows stand-in logged, in the Linux stand-in's terms: Z:
    paths as Linux paths, the null device as /dev/null, and without the
    variables Windows itself needs."""
    env = [host_text(e) for e in call["env"] if e.split("=", 1)[0] not in WINDOWS_CHILD_VARIABLES]
    return {"args": [host_text(a) for a in call["args"]], "env": env, "cwd": host_text(call["cwd"]),
            "stdin": "/dev/null" if call["stdin"] == "NUL" else call["stdin"]}


def credential_command_kubeconfig(server, marker):
    """A kubeconfig whose user's credential comes from a command that
    creates `marker`: whoever has kubectl read it runs that command."""
    return f"""apiVersion: v1
kind: Config
clusters:
- name: planted
  cluster:
    server: {server}
users:
- name: planted
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: /usr/bin/touch
      args: ["{marker}"]
      interactiveMode: Never
contexts:
- name: planted
  context: {{cluster: planted, user: planted}}
current-context: planted
"""


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def leftovers(directory):
    """Temporary files a write could have left behind."""
    return [n for n in os.listdir(directory) if ".tmp" in n] if os.path.isdir(directory) else []


KUBECONFIG_PATHS = {"server": "{.clusters[0].cluster.server}",
                    "certificate-authority-data": "{.clusters[0].cluster.certificate-authority-data}",
                    "token": "{.users[0].user.token}",
                    "cluster": "{.clusters[0].cluster}"}


def kubeconfig_value(path, key):
    """The value of `key` in a kubeconfig written by setup, as the real
    kubectl reads it."""
    if real_kubectl() is None:
        raise unittest.SkipTest("the real kubectl is not installed")
    kubectl = os.path.join(real_kubectl(), "kubectl")
    proc = subprocess.run([kubectl, "config", "view", "--raw", "--kubeconfig", path, "-o",
                           "jsonpath=" + KUBECONFIG_PATHS[key]], capture_output=True, text=True, timeout=60)
    if proc.returncode != 0:
        raise ValueError("kubectl cannot read %s: %s" % (path, proc.stderr))
    return proc.stdout


def b64(text):
    return base64.b64encode(text.encode() if isinstance(text, str) else text).decode()


class ServerTestCase(unittest.TestCase):
    """A sandbox with the real kubectl on PATH and a stand-in API server
    named by ~/.kube/config."""

    beta_crds = False
    token_delay = 0.0  # seconds until the stand-in fills a service-account token; None: never

    def setUp(self):
        if WINDOWS:
            self.skipTest("a Windows process cannot start the real (Linux) kubectl")
        kubectl_dir = real_kubectl()
        if kubectl_dir is None:
            self.skipTest("the real kubectl is not installed")
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        self.box.path = kubectl_dir
        self.server = ApiServer(beta_crds=self.beta_crds, token_delay=self.token_delay).start()
        self.addCleanup(self.server.stop)
        self.kubeconfig = self.box.write_kubeconfig(self.server.url)

    def assertSucceeded(self, result):
        self.assertEqual(result.code, 0, result)

    def assertFailedWith(self, result, err):
        self.assertEqual(result.code, 255, result)
        self.assertEqual(result.err, err)
