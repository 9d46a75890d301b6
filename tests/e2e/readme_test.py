"""The README's quick start, run as it is written: the block between its
quick-start markers, in a fresh home, against the API emulator and the
stand-in API server with the real kubectl."""

import base64
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from kelpctl_run import KELPCTL, ROOT, harness
from kube_apiserver import ApiServer
from kube_helpers import real_kubectl


def quick_start():
    """The commands of the quick start, without the Markdown fence."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    block = text.split("<!-- quick-start -->\n", 1)[1].split("<!-- /quick-start -->", 1)[0]
    lines = block.strip().splitlines()
    assert lines[0] == "```sh" and lines[-1] == "```", lines
    return "\n".join(lines[1:-1]) + "\n"


def value(script, key):
    return re.search(r"^\s*%s: (\S+)$" % key, script, re.M).group(1)


@unittest.skipUnless(real_kubectl(), "the real kubectl is not installed")
class ReadmeQuickStartTest(unittest.TestCase):
    def setUp(self):
        self.script = quick_start()
        self.root = tempfile.mkdtemp(prefix="kelp-readme-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.home = os.path.join(self.root, "home")
        os.makedirs(os.path.join(self.home, ".kube"))
        # The emulator knows the key pair and the region the block names.
        self.emulator = harness.EmulatorProcess(
            os.path.join(self.root, "emulator"),
            keys={value(self.script, "access-key-id"): value(self.script, "access-key-secret")},
            regions=(value(self.script, "region-id"),))
        os.makedirs(self.emulator.state_dir)
        self.emulator.start()
        self.addCleanup(self.emulator.stop)
        self.server = ApiServer().start()
        self.addCleanup(self.server.stop)
        # The admin kubeconfig, with the cluster's CA in its cluster entry.
        ca_key, self.ca = os.path.join(self.root, "ca.key"), os.path.join(self.root, "ca.crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "1", "-subj", "/CN=readme-ca", "-keyout", ca_key, "-out", self.ca],
                       check=True, capture_output=True, timeout=60)
        with open(self.ca, "rb") as f:
            ca_data = base64.b64encode(f.read()).decode()
        with open(os.path.join(self.home, ".kube", "config"), "w") as f:
            f.write("apiVersion: v1\nkind: Config\nclusters:\n- name: c\n  cluster:\n    server: %s\n"
                    "    certificate-authority-data: %s\nusers:\n- name: admin\n  user:\n    token: admin-token\n"
                    "contexts:\n- name: c\n  context:\n    cluster: c\n    user: admin\ncurrent-context: c\n"
                    % (self.server.url, ca_data))

    def run_shell(self, script):
        env = {"HOME": self.home,
               "PATH": ":".join([os.path.dirname(os.path.abspath(KELPCTL)), real_kubectl(), "/usr/bin", "/bin"]),
               "KELPCTL_SERVICE_DOMAIN": self.emulator.info["domain"], "SSL_CERT_FILE": self.emulator.info["ca_file"]}
        return subprocess.run(["bash", "-c", script], cwd=self.home, env=env, capture_output=True, text=True,
                              timeout=300)

    def test_quick_start_runs_as_written(self):
        # As pasted, every line runs; here the first failure ends the run.
        proc = self.run_shell("set -euo pipefail\n" + self.script)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(proc.stderr, "")
        out = proc.stdout
        with open(self.ca) as f, open(os.path.join(self.home, ".kelp", "ca.crt")) as g:
            self.assertEqual(g.read(), f.read())
        self.assertIn("generate kubeconfig successfully", out)
        self.assertTrue(os.path.exists(os.path.join(self.home, ".kelp", "deploy", "kubeconfig")))
        node = re.search(r"^KelpId: (vnd-\S+)$", out, re.M)
        self.assertIsNotNone(node, out)
        listed = out.split("\nKelpId: ")[0]
        self.assertRegex(listed, r"(?m)^%s\s" % node.group(1))
        # The node was deleted, and the add-on enabled, listed and disabled.
        after = self.run_shell("kelpctl list -o json")
        self.assertEqual(after.returncode, 0, after)
        self.assertNotIn(node.group(1), after.stdout)
        self.assertRegex(out, r"\| tarn-profile +\| enabled")
        with self.server.store.lock:
            left = [key for key in self.server.store.objects if "tarn-profile" in key[3] or "selectors" in key[3]]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
