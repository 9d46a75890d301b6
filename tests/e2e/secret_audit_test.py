"""Secrets stay where they belong: every command family runs with a
recognisable access key secret and bootstrap token secret (and the sdk debug
channel on), and neither secret shows up on standard output or error, in the
debug lines, or in any file the program writes, other than the configuration
file and the two owner-only credential files that must hold them."""

import base64
import os
import re
import stat
import unittest
import urllib.parse

from kelpctl_run import KEY_ID, REGION, Emulator, KelpctlHome
from kube_helpers import Sandbox, ServerTestCase

AK_SECRET = "SECRETKEY-9f3a1c7e5b2d4a60"
WRONG_AK_SECRET = "SECRETKEY-0bad7e11c0ffee99"
TOKEN_ID = "k3lp9a"
TOKEN_SECRET = "TOKSEC9f3a1c7e5b"  # 16 characters, as setup requires
CA_PEM = "-----BEGIN CERTIFICATE-----\nMIIBaudit\n-----END CERTIFICATE-----\n"
DEBUG = {"DEBUG": "sdk"}

BASE64_RUN = re.compile(rb"[A-Za-z0-9+/_-]{16,}={0,2}")


def decodings(data, depth=0):
    """`data` and what can be read out of it: percent-decoded (up to three
    levels, as a string-to-sign nests them) and Base64 runs decoded."""
    yield data
    if depth >= 3:
        return
    unquoted = urllib.parse.unquote_to_bytes(data)
    if unquoted != data:
        yield from decodings(unquoted, depth + 1)
    for run in BASE64_RUN.findall(data):
        for alphabet in (None, b"-_"):
            try:
                decoded = base64.b64decode(run + b"=" * (-len(run) % 4), altchars=alphabet)
            except ValueError:
                continue
            yield from decodings(decoded, depth + 1)


def leaked(data, secrets):
    """The secrets found in `data`, plain or encoded."""
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    found = set()
    for text in decodings(data):
        for secret in secrets:
            if secret.encode() in text:
                found.add(secret)
    return sorted(found)


def files_under(*roots):
    for root in roots:
        for directory, _, names in os.walk(root):
            for name in names:
                path = os.path.join(directory, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    yield path


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class AuditMixin:
    secrets = (AK_SECRET, WRONG_AK_SECRET, TOKEN_SECRET)

    def assertNoLeak(self, result, what):
        self.assertEqual(leaked(result.out, self.secrets), [], "stdout of %s:\n%s" % (what, result.out[-3000:]))
        self.assertEqual(leaked(result.err, self.secrets), [], "stderr of %s:\n%s" % (what, result.err[-3000:]))

    def assertFilesClean(self, roots, holders):
        """Only the files of `holders` (path -> secrets it must hold) hold a
        secret, and those are owner-only."""
        for path in files_under(*roots):
            with open(path, "rb") as f:
                found = leaked(f.read(), self.secrets)
            with self.subTest(file=path):
                self.assertEqual(found, sorted(holders.get(path, ())))
                if path in holders:
                    self.assertEqual(mode(path), 0o600)
        for path in holders:
            self.assertTrue(os.path.exists(path), path)


class VirtualNodeAndConfigAuditTest(AuditMixin, unittest.TestCase):
    def setUp(self):
        self.emulator = Emulator(keys={KEY_ID: AK_SECRET})
        self.emulator.__enter__()
        self.addCleanup(self.emulator.__exit__, None, None, None)
        self.home = KelpctlHome()
        self.addCleanup(self.home.close)
        # The node joins with the kubeconfig cluster setup generates in
        # bootstrap mode, which carries the bootstrap token secret; create
        # sends it (Base64-encoded) to the API.
        self.node_kubeconfig = os.path.join(self.home.home, "node-kubeconfig")
        with open(self.node_kubeconfig, "w") as f:
            f.write("apiVersion: v1\nkind: Config\nusers:\n- name: kelp\n  user:\n    token: %s.%s\n"
                    % (TOKEN_ID, TOKEN_SECRET))
        os.chmod(self.node_kubeconfig, 0o600)
        self.config = ("kind: kelp\ncontexts:\n"
                       "- name: audit\n  region-id: %s\n  access-key-id: %s\n  access-key-secret: %s\n"
                       "  vswitch-id: vsw-1\n  security-group-id: sg-1\n  kelp-name: audit-node\n"
                       "  kubeconfig: ~/node-kubeconfig\n"
                       "- name: wrong\n  region-id: %s\n  access-key-id: %s\n  access-key-secret: %s\n"
                       "  vswitch-id: vsw-1\n  security-group-id: sg-1\n  kubeconfig: ~/node-kubeconfig\n"
                       "current-context: audit\n" % (REGION, KEY_ID, AK_SECRET, REGION, KEY_ID, WRONG_AK_SECRET))
        self.home.write_config(self.config, mode=0o644)

    def run_audited(self, *args, env=None, stdin=b"", code=None):
        full_env = dict(self.emulator.env)
        full_env.update(DEBUG)
        full_env.update(env or {})
        result = self.home.run(*args, env=full_env, stdin=stdin)
        self.assertNoLeak(result, " ".join(args))
        if code is not None:
            self.assertEqual(result.code, code, result)
        return result

    def test_every_command(self):
        created = self.run_audited("create", "--cluster-dns", "10.0.0.10", code=0)
        node_id = re.search(r'"VirtualNodeId": ?"(vnd-[^"]+)"', created.out).group(1)
        self.assertIn("> POST /?", created.out, "the debug channel is on")
        bad_status = ("fault", "status", {"status": 503})
        cases = [
            (("create", "--bootstrap"), {}, None, 0),
            (("create", "--dry"), {}, None, 0),
            (("list",), {}, None, 0),
            (("list", "-o", "json"), {}, None, 0),
            (("list", "-o", "raw"), {}, None, 0),
            (("list", "-o", "wide", "--dry"), {}, None, 0),
            (("describe", node_id), {}, None, 0),
            (("describe", node_id, "-o", "raw"), {}, None, 0),
            (("describe", "vnd-missing"), {}, None, 255),
            (("update", node_id, "--cluster-dns", "10.9.9.9"), {}, None, 0),
            (("update", node_id, "--dry", "--cluster-dns", "10.9.9.8"), {}, None, 0),
            (("delete", "vnd-missing", "-f"), {}, None, 255),
            (("delete", node_id, "--dry"), {}, None, 0),
            # The key secret on the command line instead of the file.
            (("list", "--context", "wrong", "--access-key-secret", AK_SECRET), {}, None, 0),
            # Failing calls: a wrong secret (the service echoes its string to
            # sign, which holds the Base64 kubeconfig), a server error, no
            # server at all.
            (("create", "--context", "wrong"), {}, None, 255),
            (("list", "--context", "wrong"), {}, None, 255),
            (("update", node_id, "--context", "wrong", "--cluster-dns", "1.1.1.1"), {}, None, 255),
            (("create",), {}, bad_status, 255),
            (("list",), {"KELPCTL_SERVICE_DOMAIN": "localhost:1"}, None, 255),
            (("delete", node_id, "-f"), {}, None, 0),
            (("config",), {}, None, 0),
            (("config", "default"), {}, None, 0),
            (("config", "set-context", "wrong"), {}, None, 0),
            (("config", "set-context", "audit"), {}, None, 0),
            (("config", "set-context", "missing"), {}, None, 255),
            (("version",), {}, None, 0),
            (("completion", "bash"), {}, None, 0),
            (("__complete", "config", "set-context", ""), {}, None, 0),
            (("__complete", "--access-key-secret", ""), {}, None, None),
            (("--help",), {}, None, 0),
            (("list", "--help"), {}, None, 0),
            (("list", "--no-such-flag", "--access-key-secret", AK_SECRET), {}, None, 255),
        ]
        for args, env, fault, code in cases:
            with self.subTest(args=args):
                if fault:
                    self.emulator.fault(fault[1], **fault[2])
                self.run_audited(*args, env=env, code=code)
        result = self.run_audited("delete", "vnd-missing", stdin=b"y\n", code=255)
        self.assertIn("ErrorCode: InvalidVirtualNodeId.NotFound", result.err)

        # The configuration file holds the key secrets as written, and after
        # the program rewrote it, it is no longer readable by others.
        config = self.home.config_path
        self.assertFilesClean([self.home.home], {config: (AK_SECRET, WRONG_AK_SECRET),
                                                  self.node_kubeconfig: (TOKEN_SECRET,)})

    def test_no_tls_key_log_is_written(self):
        # libcurl would append the TLS session secrets to the file this
        # variable names (created readable by all), for whoever captures the
        # traffic to decrypt the kubeconfig and keys it carries.
        key_log = os.path.join(self.home.home, "tls-keys.log")
        self.run_audited("list", env={"SSLKEYLOGFILE": key_log}, code=0)
        self.assertFalse(os.path.exists(key_log))

    def test_configuration_file_is_owner_only_after_a_rewrite(self):
        cases = [(0o644, 0o600), (0o640, 0o600), (0o666, 0o600), (0o600, 0o600), (0o700, 0o700)]
        for before, after in cases:
            with self.subTest(before=oct(before)):
                self.home.write_config(self.config, mode=before)
                result = self.home.run("config", "set-context", "wrong", preexec_fn=lambda: os.umask(0))
                self.assertEqual(result.code, 0, result)
                self.assertEqual(mode(self.home.config_path), after)
                self.assertIn("access-key-secret: %s\n" % AK_SECRET, self.home.read_config())
                self.assertEqual(os.listdir(self.home.kelp_dir), ["config"])


class ClusterAndAddonAuditTest(AuditMixin, ServerTestCase):
    def setUp(self):
        super().setUp()
        self.ca = self.box.write("ca.crt", CA_PEM)
        self.inputs = {self.kubeconfig, self.ca}

    def run_audited(self, *args, code=0):
        result = self.box.run(*args, extra_env=DEBUG)
        self.assertNoLeak(result, " ".join(args))
        if code is not None:
            self.assertEqual(result.code, code, result)
        return result

    def setup_args(self, *extra):
        return ("cluster", "setup", "--kubeconfig", self.kubeconfig, "--cluster-ca-path", self.ca,
                "--apiserver-address", "https://10.0.0.1:6443") + extra

    def test_bootstrap_setup_validate_addons_and_clean(self):
        bootstrap = ("--bootstrap", "--bootstrap-token-id", TOKEN_ID, "--bootstrap-token-secret", TOKEN_SECRET)
        steps = [
            (self.setup_args(*bootstrap[:3], "--bootstrap-token-secret", TOKEN_SECRET[:-1]), 255),
            (self.setup_args(*bootstrap, "--dry"), 0),
            (self.setup_args(*bootstrap), 0),
            (self.setup_args(*bootstrap), 0),  # re-applied
            # kelp-approver is not enabled yet: validate fails with
            # kubectl's output.
            (("cluster", "validate", "--kubeconfig", self.kubeconfig, "--bootstrap", "--bootstrap-token-id",
              TOKEN_ID), 255),
            (("addon", "enable", "kelp-approver", "--kubeconfig", self.kubeconfig), 0),
            (("addon", "list", "--kubeconfig", self.kubeconfig), 0),
            (("cluster", "validate", "--kubeconfig", self.kubeconfig, "--bootstrap", "--bootstrap-token-id",
              TOKEN_ID), 0),
            (("addon", "disable", "kelp-approver", "--kubeconfig", self.kubeconfig), 0),
            (("cluster", "clean", "--kubeconfig", self.kubeconfig, "--bootstrap"), 0),
            (("cluster", "clean", "--kubeconfig", self.kubeconfig, "--bootstrap", "--dry"), 0),
            (("cluster", "setup", "--help"), 0),
        ]
        for i, (args, code) in enumerate(steps):
            with self.subTest(args=args):
                self.run_audited(*args, code=code)
            if i == 2:
                # The cluster really received the token: the audit is not vacuous.
                secret = self.server.get("", "secrets", "kube-system", "bootstrap-token-" + TOKEN_ID)
                self.assertEqual(secret["stringData" if "stringData" in secret else "data"]["token-secret"],
                                 TOKEN_SECRET if "stringData" in secret else base64.b64encode(
                                     TOKEN_SECRET.encode()).decode())
        deploy = self.box.deploy
        self.assertFilesClean([self.box.home, self.box.work],
                              {os.path.join(deploy, "bootstrap-secret.yaml"): (TOKEN_SECRET,),
                               os.path.join(deploy, "kubeconfig"): (TOKEN_SECRET,)})
        with open(os.path.join(deploy, "kubeconfig")) as f:
            self.assertIn('token: "%s.%s"\n' % (TOKEN_ID, TOKEN_SECRET), f.read())

    def test_service_account_token_stays_in_the_kubeconfig(self):
        self.run_audited(*self.setup_args())
        secret = self.server.get("", "secrets", "kube-system", "kelp-secret")
        token = base64.b64decode(secret["data"]["token"]).decode()
        self.secrets = self.secrets + (token,)
        self.run_audited(*self.setup_args())
        self.run_audited("cluster", "validate", "--kubeconfig", self.kubeconfig)
        kubeconfig = os.path.join(self.box.deploy, "kubeconfig")
        self.assertFilesClean([self.box.home, self.box.work], {kubeconfig: (token,)})


if __name__ == "__main__":
    unittest.main()
