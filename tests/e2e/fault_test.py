"""Faults of the outside world, end to end: the built kelpctl against an API
host that misbehaves, a real forward proxy, bad certificates, a kubectl that
fails in ugly ways and file systems that refuse writes. Every fault must end
with a clear message on standard error, exit status 255, nothing half
written and nothing lost."""

import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from kelpctl_run import (KELPCTL, KEY_SECRET, REGION, Emulator, EmulatorCase, KelpctlHome, context_yaml,
                         limit_file_size)
from kube_helpers import Sandbox, b64, leftovers

import harness  # noqa: E402  (on the path through kelpctl_run)

API_HOST = "tarn.%s.localhost" % REGION
# The client's overall deadline per exchange: no option or context setting
# changes it, so a host that never answers costs this long.
READ_TIMEOUT_MS = 10000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def refusing_port(test):
    """A port on which connections are refused for the rest of the test: it
    stays bound, so that nothing else can take it, but never listens."""
    held = socket.socket()
    test.addCleanup(held.close)
    held.bind(("127.0.0.1", 0))
    return held.getsockname()[1]


def wait_for_port(port, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


def in_private_mounts(setup, argv):
    """argv run by a shell in its own mount namespace after `setup`, a shell
    line (bind mounts seen by nobody else)."""
    return ["unshare", "-m", "sh", "-c", setup + ' && exec "$@"', "sh"] + list(argv)


def private_mounts_work():
    if shutil.which("unshare") is None:
        return False
    probe = subprocess.run(in_private_mounts("mount --bind / /mnt", ["true"]), capture_output=True)
    return probe.returncode == 0


def unverified_requests(emulator):
    """The emulator's request log, read over a connection that checks no
    certificate (its own may be the fault under test)."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    conn = harness.LoopbackHTTPSConnection("localhost", emulator.process.port, context=context, timeout=30)
    try:
        conn.request("GET", "/__requests")
        return json.loads(conn.getresponse().read())["requests"]
    finally:
        conn.close()


def files_under(directory):
    """{relative path: bytes} of every file below directory."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    return found


class ForwardProxy:
    """A real tinyproxy with basic authentication on a free loopback port.
    It resolves target names itself, and names under .localhost resolve
    only inside libcurl, so it runs with a private /etc/hosts."""

    def __init__(self, user, password, host_names):
        if shutil.which("tinyproxy") is None or not private_mounts_work():
            raise unittest.SkipTest("tinyproxy or private mount namespaces are not available")
        self.dir = tempfile.mkdtemp(prefix="kelp-proxy-")
        hosts = os.path.join(self.dir, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost %s\n" % " ".join(host_names))
        config = os.path.join(self.dir, "tinyproxy.conf")
        # The port is free when chosen but not held: if something else takes
        # it first, tinyproxy ends, and another port is tried.
        for _ in range(3):
            self.port = free_port()
            with open(config, "w") as f:
                f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                        "BasicAuth %s %s\nLogLevel Critical\n" % (self.port, user, password))
            self.proc = subprocess.Popen(in_private_mounts("mount --bind '%s' /etc/hosts" % hosts,
                                                           ["tinyproxy", "-d", "-c", config]),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, preexec_fn=harness.die_with_parent)
            if wait_for_port(self.port, 30) and self.proc.poll() is None:
                return
            self.stop_process()
        shutil.rmtree(self.dir, ignore_errors=True)
        raise RuntimeError("tinyproxy did not start on port %d" % self.port)

    def url(self, user, password):
        return "http://%s:%s@127.0.0.1:%d" % (user, password, self.port)

    def stop_process(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def stop(self):
        self.stop_process()
        shutil.rmtree(self.dir, ignore_errors=True)


class VirtualNodeCase(EmulatorCase):
    """A home whose context talks to the emulator of the class."""

    kelpctl_timeout = 120

    def setUp(self):
        super().setUp()
        self.config_before = self.home.read_config()

    @property
    def origin(self):
        return "POST https://%s:%d" % (API_HOST, self.emulator.process.port)

    def assertFailedCleanly(self, result, max_err=4096):
        """Exit 255, nothing on standard output, a short message, no secret,
        and the configuration file as it was."""
        self.assertEqual(result.code, 255, result)
        self.assertEqual(result.out, "", result)
        self.assertTrue(result.err.endswith("\n"), result)
        self.assertLess(len(result.err), max_err, result.err[:300])
        self.assertNotIn(KEY_SECRET, result.err)
        self.assertNotIn("Signature=", result.err)
        self.assertEqual(self.home.read_config(), self.config_before)
        self.assertEqual(os.listdir(self.home.kelp_dir), ["config"])


class ApiHostFaultTest(VirtualNodeCase):
    def test_transport_failures_name_the_host_and_the_failure(self):
        timeout = "no complete answer within the time-out of %d ms" % READ_TIMEOUT_MS
        cases = [
            # name, fault and its options (None: nothing listens), message after the origin, the least
            # seconds it takes (a hang is ended by the run's own time-out)
            ("refused", None, {}, "connection refused", 0),
            ("accepts and never answers", "never", {}, timeout, READ_TIMEOUT_MS / 1000 - 0.5),
            ("stalls in the middle of the body", "stall-body", {"bytes": 40}, timeout, READ_TIMEOUT_MS / 1000 - 0.5),
            ("reset", "reset", {}, "Recv failure: Connection reset by peer", 0),
            ("closed without an answer", "close", {}, "the server closed the connection without answering", 0),
        ]
        for name, fault, params, message, least in cases:
            with self.subTest(name):
                env, origin = {}, self.origin
                if fault is None:
                    port = refusing_port(self)
                    env = {"KELPCTL_SERVICE_DOMAIN": "localhost:%d" % port}
                    origin = "POST https://%s:%d" % (API_HOST, port)
                else:
                    self.emulator.fault(fault, **params)
                started = time.monotonic()
                result = self.kelpctl("list", env=env)
                elapsed = time.monotonic() - started
                self.assertFailedCleanly(result)
                self.assertEqual(result.err, "%s: %s\n" % (origin, message))
                self.assertGreaterEqual(elapsed, least)

    def test_changing_commands_report_transport_failures_too(self):
        # The calls that change something print nothing when the call fails.
        for args in (["create"], ["update", "vnd-1", "--cluster-dns", "10.0.0.9"], ["delete", "vnd-1", "-f"]):
            with self.subTest(args=args):
                self.emulator.fault("reset")
                result = self.kelpctl(*args)
                self.assertFailedCleanly(result)
                self.assertEqual(result.err, "%s: Recv failure: Connection reset by peer\n" % self.origin)

    def test_server_errors_with_html_bodies(self):
        for status, reason in ((500, "Internal Server Error"), (502, "Bad Gateway"), (503, "Service Unavailable")):
            with self.subTest(status=status):
                self.emulator.fault("status", status=status)
                result = self.kelpctl("list")
                self.assertFailedCleanly(result)
                # The page's carriage returns are shown escaped; its line feeds stay.
                html = ("<html>\\r\n<head><title>%d %s</title></head>\\r\n<body>\\r\n"
                        "<center><h1>%d %s</h1></center>\\r\n</body>\\r\n</html>\\r\n"
                        % (status, reason, status, reason))
                self.assertTrue(result.err.startswith(
                    "SDK.ServerError\nErrorCode: \nRecommend: \nRequestId: \nMessage: " + html + "\nRespHeaders: map["),
                    result.err)
                self.assertIn(" Content-Type:[text/html] ", result.err)
                self.assertTrue(result.err.endswith("]\n"), result.err)

    def test_server_texts_cannot_drive_the_terminal(self):
        # The error's code, message, recommendation and headers, and the debug
        # lines of the answer, reach the terminal with their control
        # characters escaped; only line feeds stay.
        for debug in ("", "sdk"):
            with self.subTest(debug=debug):
                self.emulator.fault("control-characters")
                result = self.kelpctl("list", env={"DEBUG": debug})
                self.assertEqual(result.code, 255, result)
                for name, text in (("stderr", result.err), ("stdout", result.out)):
                    controls = sorted({c for c in text if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F})
                    self.assertEqual(controls, [], "%s: %r" % (name, text))
                self.assertIn("ErrorCode: Bad\\x1b[2J\n", result.err)
                self.assertIn("Message: oops \\x1b]0;PWNED\\a\\x1b[31mRED\\x1b[0m\\r\nFAKE: line\n", result.err)
                self.assertIn("Recommend: see \\u009b31m\n", result.err)
                self.assertIn("X-Note:[a\\x1b[5mb]", result.err)
                if debug:
                    self.assertIn("< X-Note: a\\x1b[5mb\n", result.out)

    def test_undecodable_answers(self):
        cases = [
            # fault, options, command
            ("truncated-json", {}, ["list"]),
            ("truncated-json", {}, ["list", "-o", "raw"]),
            ("truncated-json", {}, ["describe", "vnd-1"]),
            ("huge", {"bytes": 20 * 1024 * 1024}, ["list", "-o", "json"]),
            ("huge", {"bytes": 20 * 1024 * 1024}, ["describe", "vnd-1"]),
        ]
        for fault, params, args in cases:
            with self.subTest(fault=fault, args=args):
                self.emulator.fault(fault, **params)
                result = self.kelpctl(*args)
                # One short line from the JSON reader, never an echo of the body.
                self.assertFailedCleanly(result, max_err=1024)
                self.assertTrue(result.err.startswith("json: "), result.err[:300])
                self.assertEqual(result.err.count("\n"), 1, result.err[:300])

    def test_huge_garbage_answer_to_a_change_is_printed_as_received(self):
        # create, update and delete print a successful call's body unread.
        for args in (["create"], ["update", "vnd-1", "--cluster-dns", "10.0.0.9"], ["delete", "vnd-1", "-f"]):
            with self.subTest(args=args):
                self.emulator.fault("huge", bytes=20 * 1024 * 1024)
                result = self.kelpctl(*args)
                self.assertEqual((result.code, result.err), (0, ""))
                self.assertEqual(len(result.out), 20 * 1024 * 1024 + 1)
                self.assertTrue(result.out.startswith("!") and result.out.endswith("\n"))


class OutputFaultTest(VirtualNodeCase):
    SINKS = ("full disk", "closed pipe")

    def run_into(self, sink, *args):
        """Runs kelpctl with standard output on a full disk, or on a pipe
        whose reader has gone (kelpctl | head); the child starts with
        SIGPIPE at its default, as from a shell."""
        env = dict(self.home.env, **self.emulator.env)
        if sink == "full disk":
            out = os.open("/dev/full", os.O_WRONLY)
        else:
            reader, out = os.pipe()
            os.close(reader)
        try:
            proc = subprocess.run([KELPCTL, *args], stdout=out, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL, env=env, cwd=self.home.home, timeout=120)
        finally:
            os.close(out)
        return proc.returncode, proc.stderr.decode()

    # On a full disk a command fails with a message; when the reader of its
    # output went away it ends quietly with the status SIGPIPE gives.
    QUIET_PIPE = (141, "")

    def test_answers_that_cannot_be_written(self):
        # The call is made, but its answer cannot reach standard output: a
        # success would lose the answer (the new node's id) without a word.
        failed = "failed to write output\n"
        for sink in self.SINKS:
            created = self.kelpctl("create")
            self.assertEqual(created.code, 0, created)
            node_id = json.loads(created.out)["VirtualNodeId"]
            cases = [
                (["create"], failed),
                (["update", node_id, "--cluster-dns", "10.0.0.9"], failed),
                (["list"], failed),
                (["describe", node_id], "parse to template failed: " + failed),
                (["delete", node_id, "-f"], failed),
            ]
            for args, err in cases:
                with self.subTest(sink=sink, args=args):
                    before = len(self.emulator.requests())
                    want = (255, err) if sink == "full disk" else self.QUIET_PIPE
                    self.assertEqual(self.run_into(sink, *args), want)
                    self.assertEqual(len(self.emulator.requests()), before + 1, "the call was made")

    def test_printouts_that_cannot_be_written(self):
        # Commands that make no call fail as well, rather than leave a
        # truncated starter configuration or script behind a success.
        for sink in self.SINKS:
            for args in (["config", "default"], ["version"], ["completion", "bash"], ["help", "list"],
                         ["create", "--dry"], ["list", "--dry"], ["delete", "x", "-f", "--dry"]):
                with self.subTest(sink=sink, args=args):
                    before = len(self.emulator.requests())
                    want = (255, "failed to write output\n") if sink == "full disk" else self.QUIET_PIPE
                    self.assertEqual(self.run_into(sink, *args), want)
                    self.assertEqual(len(self.emulator.requests()), before, "no call was made")


class ProxyFaultTest(VirtualNodeCase):
    USER = "kelp"
    PASSWORD = "pr0xy-Pa55-e2e"

    def setUp(self):
        super().setUp()
        self.proxy = ForwardProxy(self.USER, self.PASSWORD, [API_HOST])
        self.addCleanup(self.proxy.stop)

    def assertNoPassword(self, result):
        self.assertNotIn(self.PASSWORD, result.out + result.err)

    def test_right_credentials_pass(self):
        # Without this, the failures below could be failures of the set-up.
        for variable in ("HTTPS_PROXY", "https_proxy"):
            with self.subTest(variable):
                result = self.kelpctl("list", env={variable: self.proxy.url(self.USER, self.PASSWORD),
                                                   "DEBUG": "sdk"})
                self.assertEqual((result.code, result.err), (0, ""), result)
                self.assertNoPassword(result)
        self.assertEqual(len(self.emulator.requests()), 2)

    def test_proxy_failures(self):
        down = refusing_port(self)
        refused = ("%%s: the proxy refused the tunnel with status %d (proxy authentication failed: "
                   "check the proxy's user name and password)\n")
        cases = [
            # tinyproxy asks for credentials with 407 and refuses wrong ones with 401.
            ("no credentials", "http://127.0.0.1:%d" % self.proxy.port, refused % 407),
            ("wrong password", self.proxy.url(self.USER, "not-" + self.PASSWORD), refused % 401),
            ("unknown user", self.proxy.url("nobody", self.PASSWORD), refused % 401),
            ("proxy down", "http://%s:%s@127.0.0.1:%d" % (self.USER, self.PASSWORD, down),
             "%%s: could not connect to the proxy http://127.0.0.1:%d: connection refused\n" % down),
            # Refused before anything is sent; the address is shown with its password masked.
            ("unusable address", "http://%s:%s@127.0.0.1:99999" % (self.USER, self.PASSWORD),
             "invalid proxy address http://%s:******@127.0.0.1:99999: invalid port\n" % self.USER),
        ]
        for name, url, err in cases:
            for debug in ("", "sdk"):
                with self.subTest(name, debug=debug):
                    result = self.kelpctl("list", env={"HTTPS_PROXY": url, "DEBUG": debug})
                    self.assertEqual(result.code, 255, result)
                    # Debug lines go to standard output; the error alone to standard error.
                    self.assertEqual(result.err, err % self.origin if "%s" in err else err)
                    self.assertNoPassword(result)
                    if not debug:
                        self.assertEqual(result.out, "")
        self.assertEqual(self.emulator.requests(), [], "nothing reached the API host")


class CertificateFaultTest(unittest.TestCase):
    """The emulator made out a bad certificate; each mode needs its own."""

    def test_bad_certificates_are_refused(self):
        # Only a certificate from an unknown authority gets the hint about
        # SSL_CERT_FILE: trusting another authority cures no other fault.
        hint = "; to trust a private certificate authority, set SSL_CERT_FILE to a file holding its certificate"
        cases = [
            ("untrusted", "unable to get local issuer certificate", hint),
            ("expired", "certificate has expired", ""),
            ("wrong-host", "no alternative certificate subject name matches target host name", ""),
        ]
        for mode, detail, ending in cases:
            with self.subTest(mode), Emulator(args=("--cert-mode", mode)) as emulator, KelpctlHome() as home:
                home.write_config(context_yaml())
                result = home.run("list", env=emulator.env, timeout=120)
                self.assertEqual((result.code, result.out), (255, ""), result)
                self.assertTrue(result.err.startswith(
                    "POST https://%s:%d: the server's certificate could not be verified ("
                    % (API_HOST, emulator.process.port)), result.err)
                self.assertIn(detail, result.err)
                self.assertTrue(result.err.endswith(")" + ending + "\n"), result.err)
                self.assertEqual(result.err.count("SSL_CERT_FILE"), 1 if ending else 0, result.err)
                self.assertEqual(unverified_requests(emulator), [], "no request went over the bad connection")


def not_installed(name):
    """A fake kubectl rule: the add-on's Deployment is not in the cluster."""
    return {"prefix": ["get", "deploy", "-n", "kube-system", name],
            "stderr": 'Error from server (NotFound): deployments.apps "%s" not found\n' % name, "exit": 1}


class KubectlFaultTest(unittest.TestCase):
    """The cluster and add-on commands with a kubectl that is missing, dies
    or floods its output."""

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        self.kubeconfig = self.box.write(".kube/config", "apiVersion: v1\n")
        self.ca = self.box.write("ca.crt", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n")
        self.token_rule = {"prefix": ["get", "secret"], "stdout": "'" + b64("node-token") + "'"}

    def run_kelpctl(self, *args, **kwargs):
        return self.box.run(*args, **kwargs)

    def test_kubectl_missing_from_the_search_path(self):
        not_found = 'exec: "kubectl": executable file not found in $PATH'
        cases = [
            # The probes report the bare start-up error; Run adds ": " and the empty output.
            (["addon", "list"], not_found + "\n"),
            (["addon", "enable", "tarn-profile"], not_found + "\n"),
            (["addon", "disable", "kelp-approver"], not_found + "\n"),
            (["cluster", "clean", "--kubeconfig", self.kubeconfig], not_found + ": \n"),
            (["cluster", "validate", "--kubeconfig", self.kubeconfig], not_found + ": \n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                result = self.run_kelpctl(*args, path=os.path.join(self.box.root, "nowhere"))
                self.assertEqual((result.code, result.out, result.err), (255, "", err))
                self.assertFalse(os.path.exists(os.path.join(self.box.home, ".kelp")), "nothing was rendered")

    def test_started_with_child_signals_ignored(self):
        # The kernel reaps children of a process that ignores SIGCHLD; the
        # program must still see kubectl's exit status, a failing one too.
        cases = [
            ({"stdout": "ok\n"}, (0, "ok\nok\nvalidate successfully", "")),
            ({"stdout": "boom\n", "exit": 1}, (255, "boom\n", "exit status 1: boom\n")),
        ]
        for kubectl, want in cases:
            with self.subTest(kubectl=kubectl):
                self.box.install_fake_kubectl(default=kubectl)
                env = {"HOME": self.box.home, "PATH": self.box.path}
                proc = subprocess.run([self.box.kelpctl, "cluster", "validate", "--kubeconfig", self.kubeconfig],
                                      cwd=self.box.work, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=120,
                                      preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
                self.assertEqual((proc.returncode, proc.stdout.decode(), proc.stderr.decode()), want)

    def test_kubectl_killed_by_a_signal(self):
        cases = [
            # args, rules, message, standard output
            (["addon", "enable", "tarn-profile"],
             [not_installed("tarn-profile"), {"prefix": ["apply"], "stdout": "half", "signal": "KILL"}],
             "signal: killed: half\n", "half"),
            (["addon", "enable", "kelp-approver"],
             [not_installed("kelp-approver"), {"prefix": ["apply"], "stdout": "half", "signal": "TERM"}],
             "signal: terminated: half\n", "half"),
            (["addon", "list"], [{"prefix": ["get"], "stdout": "half", "signal": "KILL"}], "signal: killed\n", ""),
            (["addon", "disable", "tarn-profile"],
             [{"prefix": ["delete"], "stdout": "half", "signal": "HUP"}], "signal: hangup: half\n", "half"),
            (["cluster", "validate", "--kubeconfig", self.kubeconfig],
             [{"prefix": ["get"], "stdout": "half", "signal": "KILL"}], "signal: killed: half\n", "half"),
            (["cluster", "clean", "--kubeconfig", self.kubeconfig],
             [{"prefix": ["label"], "stdout": "half", "signal": "TERM"}], "signal: terminated: half\n", "half"),
            (["cluster", "setup", "--kubeconfig", self.kubeconfig, "--cluster-ca-path", self.ca,
              "--apiserver-address", "https://a:6443"],
             [{"prefix": ["get", "secret"], "stdout": "half", "signal": "KILL"}], "signal: killed\n", "ok\n" * 8),
        ]
        for args, rules, err, out in cases:
            with self.subTest(args=args, rules=rules):
                self.box.install_fake_kubectl(rules=rules, default={"stdout": "ok\n"})
                result = self.run_kelpctl(*args)
                self.assertEqual((result.code, result.err), (255, err), result)
                self.assertTrue(result.out.endswith(out), result)
                self.assertNotIn("successfully", result.out)

    def test_a_failure_after_the_reader_went_away_is_reported(self):
        # cluster setup | head -c 10: once the relayed output cannot be
        # written, a later kubectl call fails; that failure is reported
        # rather than hidden behind the quiet end a gone reader gives.
        self.box.install_fake_kubectl(rules=[{"prefix": ["get", "secret"], "stdout": "half", "exit": 1}],
                                      default={"stdout": "ok\n"})
        reader, writer = os.pipe()
        os.close(reader)
        try:
            proc = subprocess.run([self.box.kelpctl, "cluster", "setup", "--kubeconfig", self.kubeconfig,
                                   "--cluster-ca-path", self.ca, "--apiserver-address", "https://a:6443"],
                                  cwd=self.box.work, env={"HOME": self.box.home, "PATH": self.box.path},
                                  stdin=subprocess.DEVNULL, stdout=writer, stderr=subprocess.PIPE, timeout=120)
        finally:
            os.close(writer)
        self.assertEqual((proc.returncode, proc.stderr.decode()), (255, "exit status 1\n"))

    def test_megabytes_of_kubectl_output_pass_through(self):
        size = 4 * 1024 * 1024
        flood = {"stdout": "begin\n", "bytes": size}
        cases = [
            # args, rules, exit status, how often the flood reaches stdout and stderr
            (["addon", "enable", "tarn-profile"], [not_installed("tarn-profile"), dict(flood, prefix=["apply"])],
             0, (6, 0)),
            (["addon", "enable", "tarn-profile"],
             [not_installed("tarn-profile"), dict(flood, prefix=["apply"], stderr="error: boom\n", exit=1)],
             255, (1, 1)),
            # A failed probe shows the bare exit status, however much kubectl said.
            (["addon", "list"], [dict(flood, prefix=["get"], exit=1)], 255, (0, 0)),
            (["cluster", "clean", "--kubeconfig", self.kubeconfig], [dict(flood, prefix=["delete"])], 0, (4, 0)),
        ]
        for args, rules, code, (on_out, on_err) in cases:
            with self.subTest(args=args, code=code):
                self.box.install_fake_kubectl(rules=rules + [self.token_rule], default={"stdout": "ok\n"})
                result = self.run_kelpctl(*args)
                self.assertEqual(result.code, code, result)
                self.assertEqual(result.out.count("begin\n" + "x" * size), on_out, len(result.out))
                self.assertEqual(result.err.count("begin\n" + "x" * size), on_err, len(result.err))
                self.assertLess(len(result.out), (on_out + 1) * (size + 4096))
                self.assertLess(len(result.err), on_err * (size + 4096) + 4096)
                if code == 255 and on_err:
                    self.assertTrue(result.err.startswith("exit status 1: begin\n"), result.err[:100])
                    self.assertTrue(result.err.endswith("x" * 100 + "error: boom\n"), result.err[-200:])
                elif code == 255:
                    self.assertEqual(result.err, "exit status 1\n")

    def test_megabytes_on_both_kubectl_streams_do_not_block(self):
        # Standard output first, then as much on standard error: a runner that
        # read the two streams one after the other would wait forever.
        size = 2 * 1024 * 1024
        self.box.install_fake_kubectl(rules=[not_installed("tarn-profile"),
                                             {"prefix": ["apply"], "bytes": size, "stderr": "e" * size}])
        result = self.run_kelpctl("addon", "enable", "tarn-profile")
        self.assertEqual((result.code, result.err), (0, ""), result)
        self.assertEqual(result.out, ("x" * size + "e" * size) * 6)


class FileFaultTest(unittest.TestCase):
    """Writes that the file system refuses: the configuration file and the
    rendered files keep their previous content and no temporary file stays."""

    SETUP = ["cluster", "setup", "--kubeconfig", "/k", "--apiserver-address", "https://a:6443"]

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        self.config = self.box.write(".kelp/config", context_yaml(extra="- name: other\n  region-id: r2\n"), 0o600)
        self.box.write(".kube/config", "apiVersion: v1\n")
        self.ca = self.box.write("ca.crt", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n")
        self.install_kubectl()

    def install_kubectl(self):
        # The fake kubectl logs to /dev/null: a file-size limit set for
        # kelpctl applies to its children as well.
        self.box.install_fake_kubectl()
        with open(os.path.join(self.box.bin, "fake_kubectl.json"), "w") as f:
            json.dump({"log": "/dev/null", "rules": [
                not_installed("tarn-profile"),
                {"prefix": ["get", "secret"], "stdout": "'" + b64("node-token") + "'"}],
                "default": {"stdout": "ok\n"}}, f)

    def run_kelpctl(self, *args, prefix=(), preexec_fn=None):
        env = {"HOME": self.box.home, "PATH": self.box.path}
        proc = subprocess.run(list(prefix) + [self.box.kelpctl, *args], cwd=self.box.work, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300, preexec_fn=preexec_fn)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def fill_home(self):
        """Lets setup and an add-on write their files once; returns what the
        home holds then."""
        self.assertEqual(self.run_kelpctl(*self.SETUP, "--cluster-ca-path", self.ca)[0], 0)
        self.assertEqual(self.run_kelpctl("addon", "enable", "tarn-profile")[0], 0)
        files = files_under(self.box.home)
        self.assertEqual(len([name for name in files if name.startswith(".kelp/")]), 1 + 5 + 6)
        return files

    def test_read_only_home(self):
        if not private_mounts_work():
            self.skipTest("private mount namespaces are not available")
        before = self.fill_home()
        kelp = os.path.join(self.box.home, ".kelp")
        deploy = os.path.join(kelp, "deploy", "kelp-clusterrole.yaml")
        addon = os.path.join(kelp, "addon", "tarn-profile", "tarn-profile-clusterrole.yaml")
        cases = [
            (["config", "set-context", "other"], "open %s.lock: read-only file system\n" % self.config),
            (["config", "set-context", "nosuch"], "not found context nosuch\n"),
            (self.SETUP + ["--cluster-ca-path", self.ca, "--dry"],
             "create file %s failed: open %s: read-only file system\n" % (deploy, deploy)),
            (["addon", "enable", "tarn-profile", "--dry"],
             "create file %s failed: open %s: read-only file system\n" % (addon, addon)),
        ]
        read_only = "mount --bind '{0}' '{0}' && mount -o remount,ro,bind '{0}'".format(self.box.home)
        for args, err in cases:
            with self.subTest(args=args):
                code, out, got = self.run_kelpctl(*args, prefix=in_private_mounts(read_only, []))
                self.assertEqual((code, got), (255, err), out)
                self.assertEqual(files_under(self.box.home), before)

    def test_read_only_configuration_file(self):
        # Run as an ordinary user, since the superuser may write any file.
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs the superuser and setpriv to run kelpctl as another user")
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        for directory, _, names in os.walk(self.box.root):
            for path in [directory] + [os.path.join(directory, name) for name in names]:
                os.chown(path, 65534, 65534)
        os.chmod(self.config, 0o400)
        with open(self.config) as f:
            before = f.read()
        cases = [
            # The name is checked before anything is written.
            (["config", "set-context", "nosuch"], "not found context nosuch\n"),
            # The file's owner made it read-only: it is not replaced.
            (["config", "set-context", "other"], "open %s: permission denied\n" % self.config),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_kelpctl(*args, prefix=as_nobody), (255, "", err))
                with open(self.config) as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(os.stat(self.config).st_mode & 0o777, 0o400)
                self.assertEqual(sorted(os.listdir(os.path.dirname(self.config))), ["config"])

    def test_kubectl_output_into_a_closed_pipe(self):
        # cluster setup | head -n 1: the relayed kubectl output cannot be
        # written; kelpctl goes on to the end of the setup rather than dying
        # by SIGPIPE between two kubectl calls, then ends quietly with the
        # status SIGPIPE gives.
        reader, writer = os.pipe()
        os.close(reader)
        try:
            proc = subprocess.run([self.box.kelpctl, *self.SETUP, "--cluster-ca-path", self.ca], cwd=self.box.work,
                                  env={"HOME": self.box.home, "PATH": self.box.path}, stdin=subprocess.DEVNULL,
                                  stdout=writer, stderr=subprocess.PIPE, timeout=300)
        finally:
            os.close(writer)
        self.assertEqual(proc.returncode, 141, proc.stderr)
        self.assertEqual(proc.stderr.decode(), "")
        # The setup itself went to its end.
        self.assertEqual(len([name for name in files_under(self.box.home) if name.startswith(".kelp/deploy/")]), 5)

    def test_links_planted_by_another_user_are_not_written_through(self):
        # root working in a home whose owner planted links there (sudo
        # keeping HOME): nothing is created or changed where they point.
        if os.geteuid() != 0:
            self.skipTest("needs the superuser to make links of another user")
        kelp = os.path.join(self.box.home, ".kelp")
        victim = os.path.join(self.box.root, "victim")
        refused = "is a symbolic link of another user (uid 65534); kelpctl does not write through it"
        with open(self.config) as f:
            config = f.read()
        cases = [
            # link under .kelp, where it points, the command, the error
            ("config.lock", "created", ["config", "set-context", "other"], refused),
            # The name is checked before the lock is taken.
            ("config.lock", "created", ["config", "set-context", "nosuch"], "not found context nosuch\n"),
            ("config", "file", ["config", "set-context", "other"], refused),
            ("deploy", "", self.SETUP + ["--cluster-ca-path", self.ca, "--dry"], refused),
            ("addon", "", ["addon", "enable", "tarn-profile"], refused),
        ]
        for name, target, args, error in cases:
            with self.subTest(link=name, args=args):
                shutil.rmtree(victim, ignore_errors=True)
                os.mkdir(victim)
                with open(os.path.join(victim, "file"), "w") as f:
                    f.write(config)
                link = os.path.join(kelp, name)
                if name == "config":
                    os.unlink(link)
                os.symlink(os.path.join(victim, target), link)
                os.lchown(link, 65534, 65534)
                try:
                    code, out, err = self.run_kelpctl(*args)
                finally:
                    os.unlink(link)
                    if name == "config":
                        self.box.write(".kelp/config", config, 0o600)
                self.assertEqual(code, 255, (out, err))
                self.assertIn(error, err)
                self.assertEqual(sorted(os.listdir(victim)), ["file"])
                with open(os.path.join(victim, "file")) as f:
                    self.assertEqual(f.read(), config)

    def test_configuration_directory_missing(self):
        shutil.rmtree(os.path.join(self.box.home, ".kelp"))
        missing = "open %s: no such file or directory\n" % self.config
        for args in (["config"], ["config", "set-context", "e2e"], ["list"], ["create", "--dry"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_kelpctl(*args), (255, "", missing))
                self.assertFalse(os.path.exists(os.path.join(self.box.home, ".kelp")), "nothing was created")
        # Something else in the directory's place.
        with open(os.path.join(self.box.home, ".kelp"), "w") as f:
            f.write("a file\n")
        self.assertEqual(self.run_kelpctl("config", "set-context", "e2e"),
                         (255, "", "open %s: not a directory\n" % self.config))
        # The commands that render files make the directory themselves.
        os.remove(os.path.join(self.box.home, ".kelp"))
        code, out, err = self.run_kelpctl(*self.SETUP, "--cluster-ca-path", self.ca)
        self.assertEqual((code, err), (0, ""), out)
        self.assertTrue(out.endswith("generate kubeconfig successfully: %s/kubeconfig" % self.box.deploy), out)

    def test_write_failing_part_way(self):
        # A CA file large enough that only the kubeconfig outgrows the limit.
        big_ca = self.box.write("big-ca.crt", "-----BEGIN CERTIFICATE-----\n" + ("B" * 63 + "\n") * 512
                                + "-----END CERTIFICATE-----\n")
        before = self.fill_home()
        deploy = self.box.deploy
        kubeconfig = os.path.join(deploy, "kubeconfig")
        limit = 16 * 1024
        first = os.path.join(deploy, "kelp-clusterrole.yaml")
        addon = os.path.join(self.box.home, ".kelp", "addon", "tarn-profile", "tarn-profile-clusterrole.yaml")
        cases = [
            ("first manifest", self.SETUP + ["--cluster-ca-path", self.ca], 16,
             "write file %s failed: write %s: file too large\n" % (first, first)),
            ("first manifest of a dry run", self.SETUP + ["--cluster-ca-path", self.ca, "--dry"], 16,
             "write file %s failed: write %s: file too large\n" % (first, first)),
            ("kubeconfig after the manifests", self.SETUP + ["--cluster-ca-path", big_ca], limit,
             "write file %s failed: write %s: file too large\n" % (kubeconfig, kubeconfig)),
            ("add-on file", ["addon", "enable", "tarn-profile"], 16,
             "write file %s failed: write %s: file too large\n" % (addon, addon)),
        ]
        for name, args, size, err in cases:
            with self.subTest(name):
                code, out, got = self.run_kelpctl(*args, preexec_fn=limit_file_size(size))
                self.assertEqual((code, got), (255, err), out)
                self.assertNotIn("successfully", out)
                self.assertEqual(files_under(self.box.home), before)
                for directory in (deploy, os.path.dirname(addon), os.path.dirname(self.config)):
                    self.assertEqual(leftovers(directory), [])


if __name__ == "__main__":
    unittest.main()
