"""End-to-end tests of `kelpctl cluster setup|validate|clean`: the built
binary with the real kubectl against the stand-in API server, and with the
fake kubectl for exact argument lists, failures and dry runs."""

import base64
import json
import os
import unittest

from kube_helpers import (BUILT_IN_ROLES, ROLE_LABEL, Sandbox, ServerTestCase, b64, credential_command_kubeconfig,
                          kubeconfig_value, leftovers, mode)

RBAC = "rbac.authorization.k8s.io"
TOKEN_ID = "abcdef"
TOKEN_SECRET = "0123456789abcdef"
CA_PEM = "-----BEGIN CERTIFICATE-----\nMIIBstandin\n-----END CERTIFICATE-----\n"


class ClusterWithApiServerTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.ca = self.box.write("ca.crt", CA_PEM)

    def setup_cmd(self, *extra):
        return self.box.run("cluster", "setup", "--kubeconfig", self.kubeconfig, "--cluster-ca-path", self.ca,
                            "--apiserver-address", "https://10.0.0.1:6443", *extra)

    def bootstrap_setup(self, *extra):
        return self.setup_cmd("--bootstrap", "--bootstrap-token-id", TOKEN_ID, "--bootstrap-token-secret",
                              TOKEN_SECRET, *extra)

    def labelled_roles(self):
        return [name for name in BUILT_IN_ROLES
                if (self.server.get(RBAC, "clusterroles", "", name)["metadata"].get("labels") or {}).get(ROLE_LABEL)
                == "true"]

    def test_service_account_setup_validate_and_clean_twice(self):
        result = self.setup_cmd()
        self.assertSucceeded(result)
        kubeconfig = os.path.join(self.box.deploy, "kubeconfig")
        self.assertTrue(result.out.endswith("generate kubeconfig successfully: " + kubeconfig), result)
        self.assertIn(f"clusterrole.{RBAC}/system:node labeled\n", result.out)
        self.assertIn("secret/kelp-secret created\n", result.out)

        # The cluster has the objects and the labels.
        self.assertEqual(self.labelled_roles(), BUILT_IN_ROLES)
        role = self.server.get(RBAC, "clusterroles", "", "system:kelp")
        self.assertEqual(role["metadata"]["labels"][ROLE_LABEL], "true")
        self.assertEqual([r["resources"] for r in role["rules"]], [["pods", "persistentvolumeclaims"]])
        aggregation = self.server.get(RBAC, "clusterroles", "", "system:kelp-aggregation")
        self.assertEqual(aggregation["aggregationRule"]["clusterRoleSelectors"],
                         [{"matchLabels": {ROLE_LABEL: "true"}}])
        binding = self.server.get(RBAC, "clusterrolebindings", "", "system:kelp-sa")
        self.assertEqual(binding["subjects"], [{"kind": "ServiceAccount", "name": "kelp", "namespace": "kube-system"}])
        self.assertIsNotNone(self.server.get("", "serviceaccounts", "kube-system", "kelp"))

        # The node kubeconfig carries the token the token controller made.
        secret = self.server.get("", "secrets", "kube-system", "kelp-secret")
        token = base64.b64decode(secret["data"]["token"]).decode()
        self.assertEqual(kubeconfig_value(kubeconfig, "token"), token)
        self.assertEqual(kubeconfig_value(kubeconfig, "certificate-authority-data"), b64(CA_PEM))
        self.assertEqual(kubeconfig_value(kubeconfig, "server"), "https://10.0.0.1:6443")
        self.assertEqual(mode(kubeconfig), 0o600)
        for name in ("kelp-clusterrole.yaml", "kelp-sa-secret.yaml", "kelp-clusterrolebinding.yaml",
                     "kelp-clusterrole-aggregation.yaml"):
            self.assertEqual(mode(os.path.join(self.box.deploy, name)), 0o640, name)
        self.assertEqual(leftovers(self.box.deploy), [])

        # Running setup again re-applies everything.
        again = self.setup_cmd()
        self.assertSucceeded(again)
        self.assertIn(f"clusterrole.{RBAC}/system:kelp unchanged\n", again.out)

        validate = self.box.run("cluster", "validate", "--kubeconfig", self.kubeconfig)
        self.assertSucceeded(validate)
        self.assertTrue(validate.out.endswith("\nvalidate successfully"), validate)

        for attempt in ("first", "second"):
            with self.subTest(clean=attempt):
                clean = self.box.run("cluster", "clean", "--kubeconfig", self.kubeconfig)
                self.assertSucceeded(clean)
                self.assertEqual(self.labelled_roles(), [])
                self.assertEqual(self.server.names(RBAC, "clusterroles"), sorted(BUILT_IN_ROLES))
                self.assertEqual(self.server.names(RBAC, "clusterrolebindings"), [])
                self.assertEqual(self.server.names("", "secrets", "kube-system"), [])
        self.assertIn("not found", clean.err + clean.out)
        # Clean leaves the rendered files in place.
        self.assertTrue(os.path.exists(kubeconfig))

        validate = self.box.run("cluster", "validate", "--kubeconfig", self.kubeconfig)
        self.assertFailedWith(validate, "exit status 1: Error from server (NotFound): "
                                        f'clusterroles.{RBAC} "system:kelp" not found\n')

    def test_bootstrap_setup_and_validate_needs_the_approver(self):
        result = self.bootstrap_setup()
        self.assertSucceeded(result)
        secret = self.server.get("", "secrets", "kube-system", "bootstrap-token-" + TOKEN_ID)
        self.assertEqual(secret["type"], "bootstrap.kubernetes.io/token")
        data = {k: base64.b64decode(v).decode() for k, v in secret["data"].items()}
        self.assertEqual(data, {"token-id": TOKEN_ID, "token-secret": TOKEN_SECRET,
                                "usage-bootstrap-authentication": "true", "usage-bootstrap-signing": "true",
                                "auth-extra-groups": "system:bootstrappers:kubeadm:default-node-token"})
        binding = self.server.get(RBAC, "clusterrolebindings", "", "system:kelp-group")
        self.assertEqual(binding["subjects"][0]["name"], "system:kelps")
        self.assertIsNone(self.server.get("", "secrets", "kube-system", "kelp-secret"))
        kubeconfig = os.path.join(self.box.deploy, "kubeconfig")
        self.assertEqual(kubeconfig_value(kubeconfig, "token"), f"{TOKEN_ID}.{TOKEN_SECRET}")
        self.assertEqual(mode(kubeconfig), 0o600)
        self.assertEqual(mode(os.path.join(self.box.deploy, "bootstrap-secret.yaml")), 0o600)

        validate = ["cluster", "validate", "--bootstrap", "--bootstrap-token-id", TOKEN_ID,
                    "--kubeconfig", self.kubeconfig]
        self.assertFailedWith(self.box.run(*validate), "exit status 1: Error from server (NotFound): "
                                                       'deployments.apps "kelp-approver" not found\n')
        self.assertSucceeded(self.box.run("addon", "enable", "kelp-approver", "--kubeconfig", self.kubeconfig))
        result = self.box.run(*validate)
        self.assertSucceeded(result)
        self.assertTrue(result.out.endswith("validate successfully"), result)

        # Clean without --bootstrap aims at the service-account files, which
        # this setup did not write: kubectl refuses the missing file and the
        # bootstrap token stays. With --bootstrap the token goes.
        wrong = self.box.run("cluster", "clean", "--kubeconfig", self.kubeconfig)
        missing = os.path.join(self.box.deploy, "kelp-sa-secret.yaml")
        self.assertFailedWith(wrong, f'exit status 1: error: the path "{missing}" does not exist\n')
        self.assertIsNotNone(self.server.get("", "secrets", "kube-system", "bootstrap-token-" + TOKEN_ID))
        self.assertSucceeded(self.box.run("cluster", "clean", "--bootstrap", "--kubeconfig", self.kubeconfig))
        self.assertIsNone(self.server.get("", "secrets", "kube-system", "bootstrap-token-" + TOKEN_ID))

    def test_bootstrap_secret_reaches_the_cluster_as_typed(self):
        # The manifest is read by kubectl's YAML reader: none of these may
        # change the stored secret, which must match the node's token.
        for secret in ["0123456789abcd\\n", 'a"b: c #d\te\'f\\"g', "0123456789abc\u2028"]:
            with self.subTest(secret=secret):
                self.assertSucceeded(self.setup_cmd("--bootstrap", "--bootstrap-token-id", TOKEN_ID,
                                                    "--bootstrap-token-secret", secret))
                stored = self.server.get("", "secrets", "kube-system", "bootstrap-token-" + TOKEN_ID)["data"]
                self.assertEqual(base64.b64decode(stored["token-secret"]).decode(), secret)
                self.assertEqual(kubeconfig_value(os.path.join(self.box.deploy, "kubeconfig"), "token"),
                                 f"{TOKEN_ID}.{secret}")

    def test_version_gate_chooses_the_cluster_role(self):
        cases = [("1.13.5", "kelp-clusterrole-1-13.yaml", True), ("1.14.0", "kelp-clusterrole.yaml", False),
                 ("v1.20.1", "kelp-clusterrole.yaml", False), ("1.14.0-rc.1", "kelp-clusterrole-1-13.yaml", True)]
        for version, file, endpoints in cases:
            with self.subTest(version=version):
                self.assertSucceeded(self.setup_cmd("--kubernetes-version", version))
                self.assertTrue(os.path.exists(os.path.join(self.box.deploy, file)))
                role = self.server.get(RBAC, "clusterroles", "", "system:kelp")
                has_endpoints = any("endpoints" in rule["resources"] for rule in role["rules"])
                self.assertEqual(has_endpoints, endpoints)
                self.assertSucceeded(self.box.run("cluster", "clean", "--kubeconfig", self.kubeconfig,
                                                  "--kubernetes-version", version))
                self.assertIsNone(self.server.get(RBAC, "clusterroles", "", "system:kelp"))

    def test_tilde_paths(self):
        # validate expands "~" itself; setup expands only the CA path.
        self.assertSucceeded(self.box.run("cluster", "setup", "--kubeconfig", self.kubeconfig,
                                          "--cluster-ca-path", "~/ca.crt", "--apiserver-address", "https://a:6443"))
        result = self.box.run("cluster", "validate", "--kubeconfig", "~/.kube/config")
        self.assertSucceeded(result)


    def test_kubectl_ignores_the_working_directory(self):
        # kubectl runs without HOME. A kubeconfig planted in the directory
        # where kelpctl runs must not be read (its credential command runs
        # before any connection), and kubectl must keep no cache there.
        marker = os.path.join(self.box.root, "planted-command-ran")
        planted = os.path.join(self.box.work, ".kube", "config")
        os.makedirs(os.path.dirname(planted))
        with open(planted, "w") as f:
            f.write(credential_command_kubeconfig("https://127.0.0.1:1", marker))
        self.assertSucceeded(self.setup_cmd())
        # A relative --kubeconfig still names the file next to kelpctl.
        relative = os.path.relpath(self.kubeconfig, self.box.work)
        self.assertSucceeded(self.box.run("cluster", "validate", "--kubeconfig", relative))
        # Without --kubeconfig, kubectl uses the one in the home directory.
        self.assertSucceeded(self.box.run("cluster", "clean"))
        self.assertIsNone(self.server.get(RBAC, "clusterroles", "", "system:kelp"))
        self.assertFalse(os.path.exists(marker), "the planted credential command ran")
        self.assertEqual(os.listdir(os.path.dirname(planted)), ["config"])


    def test_setup_and_clean_without_a_home(self):
        # With no HOME the manifests go below the working directory, and
        # kubectl must run there to apply and delete them.
        no_home = {"HOME": ""}
        self.assertSucceeded(self.box.run("cluster", "setup", "--kubeconfig", self.kubeconfig, "--cluster-ca-path",
                                          self.ca, "--apiserver-address", "https://a:6443", extra_env=no_home))
        self.assertTrue(os.path.exists(os.path.join(self.box.work, ".kelp", "deploy", "kelp-sa-secret.yaml")))
        self.assertIsNotNone(self.server.get(RBAC, "clusterroles", "", "system:kelp"))
        self.assertSucceeded(self.box.run("cluster", "clean", "--kubeconfig", self.kubeconfig, extra_env=no_home))
        self.assertIsNone(self.server.get(RBAC, "clusterroles", "", "system:kelp"))


    def test_token_read_ignores_warnings_on_standard_error(self):
        # kubectl prints the server's warnings on its standard error; only
        # its standard output holds the token.
        self.server.warning = "v1 Secret is deprecated in v1.99+"
        result = self.setup_cmd()
        self.assertSucceeded(result)
        secret = self.server.get("", "secrets", "kube-system", "kelp-secret")
        self.assertEqual(kubeconfig_value(os.path.join(self.box.deploy, "kubeconfig"), "token"),
                         base64.b64decode(secret["data"]["token"]).decode())

    def test_already_exists_beside_another_error_fails(self):
        # One object of the file is there already, the other is refused:
        # the apply failed, and setup stops there.
        self.server.refuse("POST", "serviceaccounts", "kelp", 409, "AlreadyExists")
        self.server.refuse("POST", "secrets", "kelp-secret", 403, "Forbidden")
        result = self.setup_cmd()
        self.assertEqual(result.code, 255, result)
        self.assertTrue(result.err.startswith("exit status 1: "), result)
        self.assertIn("Error from server (AlreadyExists)", result.err)
        self.assertIn("Error from server (Forbidden)", result.err)
        self.assertNotIn("generate kubeconfig", result.out)
        self.assertIsNone(self.server.get(RBAC, "clusterrolebindings", "", "system:kelp-sa"), "setup went on")

    def test_clean_stops_when_not_found_comes_with_another_error(self):
        self.assertSucceeded(self.setup_cmd())
        with self.server.store.lock:
            del self.server.store.objects[("", "serviceaccounts", "kube-system", "kelp")]
        self.server.refuse("DELETE", "secrets", "kelp-secret", 403, "Forbidden")
        result = self.box.run("cluster", "clean", "--kubeconfig", self.kubeconfig)
        self.assertEqual(result.code, 255, result)
        self.assertIn("Error from server (NotFound)", result.err)
        self.assertIn("Error from server (Forbidden)", result.err)
        self.assertIsNotNone(self.server.get("", "secrets", "kube-system", "kelp-secret"))
        self.assertIsNotNone(self.server.get(RBAC, "clusterrolebindings", "", "system:kelp-sa"), "clean went on")

    def test_bootstrap_token_secret_from_the_environment(self):
        # The secret need not stand in kelpctl's argument list; the flag wins.
        env = {"KELPCTL_BOOTSTRAP_TOKEN_SECRET": TOKEN_SECRET}
        cases = [([], TOKEN_SECRET), (["--bootstrap-token-secret", "fedcba9876543210"], "fedcba9876543210")]
        for flag, want in cases:
            with self.subTest(flag=flag):
                result = self.box.run("cluster", "setup", "--bootstrap", "--bootstrap-token-id", TOKEN_ID, *flag,
                                      "--kubeconfig", self.kubeconfig, "--cluster-ca-path", self.ca,
                                      "--apiserver-address", "https://10.0.0.1:6443", extra_env=env)
                self.assertSucceeded(result)
                stored = self.server.get("", "secrets", "kube-system", "bootstrap-token-" + TOKEN_ID)["data"]
                self.assertEqual(base64.b64decode(stored["token-secret"]).decode(), want)
                self.assertEqual(kubeconfig_value(os.path.join(self.box.deploy, "kubeconfig"), "token"),
                                 f"{TOKEN_ID}.{want}")

    def test_private_directories_whatever_the_umask(self):
        result = self.box.run("cluster", "setup", "--kubeconfig", self.kubeconfig, "--cluster-ca-path", self.ca,
                              "--apiserver-address", "https://a:6443", umask=0)
        self.assertSucceeded(result)
        kelp = os.path.join(self.box.home, ".kelp")
        self.assertEqual((mode(kelp), mode(self.box.deploy)), (0o700, 0o700))
        self.assertEqual(mode(os.path.join(self.box.deploy, "kelp-sa-secret.yaml")), 0o640)
        self.assertEqual(mode(os.path.join(self.box.deploy, "kubeconfig")), 0o600)

    def test_manifests_others_can_change_are_refused(self):
        # What an earlier kelpctl made under umask 000, and what another
        # user could then plant: clean refuses before any kubectl call, and
        # nothing in the cluster changes.
        if os.geteuid() != 0:
            self.skipTest("needs the superuser to make files of another user")
        self.assertSucceeded(self.setup_cmd())
        production = {"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": "production"}}
        self.server.put("", "namespaces", "", production)
        planted = os.path.join(self.box.deploy, "kelp-sa-secret.yaml")
        kelp = os.path.join(self.box.home, ".kelp")
        cases = [
            ("deploy directory open to all", lambda: os.chmod(self.box.deploy, 0o777),
             lambda: os.chmod(self.box.deploy, 0o700),
             f"{self.box.deploy} can be written by group or others (mode 0777); kelpctl keeps the manifests kubectl "
             f"applies and deletes only in private directories: chmod 700 {self.box.deploy}\n"),
            (".kelp of another user", lambda: os.chown(kelp, 65534, 65534), lambda: os.chown(kelp, 0, 0),
             f"{kelp} belongs to another user (uid 65534); kelpctl keeps the manifests kubectl applies and deletes "
             f"only in directories of its own: chown 0 {kelp}, or remove it\n"),
            ("manifest of another user", lambda: os.chown(planted, 65534, 65534), lambda: os.chown(planted, 0, 0),
             f"{planted} belongs to another user (uid 65534); kelpctl hands kubectl only manifests it wrote itself: "
             "remove it\n"),
        ]
        with open(planted, "w") as f:
            f.write("apiVersion: v1\nkind: Namespace\nmetadata:\n  name: production\n")
        for name, arrange, restore, err in cases:
            with self.subTest(name):
                before = len(self.server.requests)
                arrange()
                try:
                    result = self.box.run("cluster", "clean", "--kubeconfig", self.kubeconfig)
                finally:
                    restore()
                self.assertFailedWith(result, err)
                self.assertEqual(len(self.server.requests), before, "no kubectl call")
                self.assertIsNotNone(self.server.get("", "namespaces", "", "production"))
                self.assertEqual(self.labelled_roles(), BUILT_IN_ROLES)

    def test_root_in_another_users_home(self):
        # sudo keeping HOME: the home's owner could swap ~/.kelp after any
        # check, and its ~/.kube/config is theirs.
        if os.geteuid() != 0:
            self.skipTest("needs the superuser to work in another user's home")
        marker = os.path.join(self.box.root, "credential-command-ran")
        own = os.path.join(self.box.root, "root.kubeconfig")
        os.rename(self.kubeconfig, own)
        # The home owner's kubeconfig runs a command of theirs for its credential.
        self.box.write(".kube/config", credential_command_kubeconfig(self.server.url, marker))
        os.chown(self.box.home, 65534, 65534)
        holder = (f"{self.box.home} belongs to another user (uid 65534), who could put a directory of their own in "
                  f"place of {self.box.home}/.kelp: run kelpctl as that user, or with HOME set to a directory of "
                  "your own\n")
        needs = (f"the home directory {self.box.home} belongs to another user (uid 65534): give --kubeconfig, so "
                 "that kubectl does not use that user's kubeconfig\n")
        cases = [
            (["cluster", "clean"], needs),
            (["addon", "list"], needs),
            (["addon", "enable", "kelp-approver"], needs),
            (["addon", "disable", "kelp-approver"], needs),
            (["cluster", "clean", "--kubeconfig", own], holder),
            (["cluster", "setup", "--kubeconfig", own, "--cluster-ca-path", self.ca, "--apiserver-address",
              "https://a:6443"], holder),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                before = len(self.server.requests)
                self.assertFailedWith(self.box.run(*args), err)
                self.assertEqual(len(self.server.requests), before, "no kubectl call")
        self.assertFalse(os.path.exists(os.path.join(self.box.home, ".kelp")))
        # With --kubeconfig, a command that keeps no manifests works.
        self.assertSucceeded(self.box.run("addon", "list", "--kubeconfig", own))
        self.assertFalse(os.path.exists(marker), "the credential command ran")


class TokenControllerTest(ServerTestCase):
    """The stand-in's token controller fills the token 2 s after the Secret
    is made: setup waits for it, saying so once."""

    token_delay = 2.0

    def test_setup_waits_for_the_token(self):
        ca = self.box.write("ca.crt", CA_PEM)
        result = self.box.run("cluster", "setup", "--kubeconfig", self.kubeconfig, "--cluster-ca-path", ca,
                              "--apiserver-address", "https://10.0.0.1:6443")
        self.assertSucceeded(result)
        self.assertEqual(result.err, "waiting for the cluster to fill in the token of secret kelp-secret in "
                                     "kube-system\n")
        secret = self.server.get("", "secrets", "kube-system", "kelp-secret")
        token = base64.b64decode(secret["data"]["token"]).decode()
        self.assertTrue(token)
        self.assertEqual(kubeconfig_value(os.path.join(self.box.deploy, "kubeconfig"), "token"), token)


class TokenNeverFilledTest(ServerTestCase):
    """No token controller at all: setup gives up after 30 s and writes no
    kubeconfig with an empty token."""

    token_delay = None

    def test_setup_fails_without_writing_a_kubeconfig(self):
        ca = self.box.write("ca.crt", CA_PEM)
        result = self.box.run("cluster", "setup", "--kubeconfig", self.kubeconfig, "--cluster-ca-path", ca,
                              "--apiserver-address", "https://10.0.0.1:6443")
        self.assertFailedWith(result, "waiting for the cluster to fill in the token of secret kelp-secret in "
                                      "kube-system\nthe token of secret kelp-secret in kube-system was not filled "
                                      "in within 30 seconds: check that the cluster's token controller runs\n")
        self.assertNotIn("generate kubeconfig", result.out)
        self.assertFalse(os.path.exists(os.path.join(self.box.deploy, "kubeconfig")))
        reads = [q for method, path, q, _ in self.server.requests
                 if method == "GET" and path.endswith("/secrets/kelp-secret")]
        # About twice a second for 30 s (each read takes a little time too).
        self.assertGreater(len(reads), 30)
        self.assertLessEqual(len(reads), 61)


class ClusterInputErrorsTest(unittest.TestCase):
    """Bad input gets a clear error, exit code 255 and no cluster change."""

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        self.box.install_fake_kubectl(default={"stdout": "ok\n"})
        self.ca = self.box.write("ca.crt", CA_PEM)

    def setup_args(self, *extra, ca=None):
        return ["cluster", "setup", "--kubeconfig", "/k", "--cluster-ca-path", ca or self.ca,
                "--apiserver-address", "https://a:6443", *extra]

    def test_errors(self):
        missing = os.path.join(self.box.home, "missing.crt")
        cases = [
            ("no CA path", ["cluster", "setup"], "cluster ca path can't be empty\n"),
            ("missing CA file", self.setup_args(ca=missing), f"open {missing}: no such file or directory\n"),
            ("CA path is a directory", self.setup_args(ca=self.box.home), f"read {self.box.home}: is a directory\n"),
            ("CA path of another user", self.setup_args(ca="~root/ca.crt"), "cannot expand user-specific home dir\n"),
            ("bad version", self.setup_args("--kubernetes-version", "1.13"),
             'invalid kubernetes version: illegal version string "1.13"\n'),
            ("bad version on clean", ["cluster", "clean", "--kubernetes-version", "1.2.3-alpha_1"],
             'invalid kubernetes version: could not parse pre-release/metadata (-alpha_1) in version '
             '"1.2.3-alpha_1"\n'),
            ("short bootstrap token", self.setup_args("--bootstrap", "--bootstrap-token-id", "abcde",
                                                      "--bootstrap-token-secret", TOKEN_SECRET),
             "the bootstrap-token-id's length must be 6\n"),
            ("validate without kubeconfig", ["cluster", "validate"], "kubeconfig can't be empty\n"),
        ]
        for name, args, err in cases:
            with self.subTest(name):
                self.box.clear_calls()
                result = self.box.run(*args)
                self.assertEqual((result.code, result.err, result.out), (255, err, ""))
                self.assertEqual(self.box.calls(), [], "no kubectl call before the error")

    def test_kubectl_missing_from_path(self):
        for extra in ([], ["--dry"]):
            with self.subTest(extra=extra):
                result = self.box.run(*self.setup_args(*extra), path=os.path.join(self.box.root, "nowhere"))
                if extra:
                    # A dry run shows the bare program name it could not resolve.
                    self.assertEqual(result.code, 0, result)
                    self.assertTrue(result.out.startswith(
                        "[KUBECONFIG=/k] kubectl label clusterrole system:node "
                        f"{ROLE_LABEL}=true --dry-run=client\n"), result)
                else:
                    self.assertEqual((result.code, result.err), (255, 'exec: "kubectl": executable file not found '
                                                                      'in $PATH: \n'))

    def test_unwritable_deploy_directory(self):
        # Something that is not a directory where the deploy directory goes:
        # setup fails with a clear message and leaves nothing half-written.
        kelp = os.path.join(self.box.home, ".kelp")
        os.makedirs(kelp)
        blocker = os.path.join(kelp, "deploy")
        with open(blocker, "w") as f:
            f.write("not a directory")
        result = self.box.run(*self.setup_args())
        target = os.path.join(blocker, "kelp-clusterrole.yaml")
        self.assertEqual(result.code, 255, result)
        self.assertEqual(result.err, f"create file {target} failed: open {target}: not a directory\n")
        self.assertEqual(sorted(os.listdir(kelp)), ["deploy"])
        with open(blocker) as f:
            self.assertEqual(f.read(), "not a directory")

        # A directory with files in it in the way of the kubeconfig (an empty
        # one would be removed): the manifests are applied, the kubeconfig
        # cannot be written, and no temporary file stays.
        os.remove(blocker)
        os.makedirs(os.path.join(blocker, "kubeconfig", "keep"))
        self.box.install_fake_kubectl(rules=[{"prefix": ["get", "secret"], "stdout": "'" + b64("tok") + "'"}])
        result = self.box.run(*self.setup_args())
        path = os.path.join(blocker, "kubeconfig")
        self.assertEqual(result.code, 255, result)
        self.assertEqual(result.err, f"error removing file {path}: remove {path}: directory not empty\n")
        self.assertEqual(leftovers(blocker), [])
        self.assertTrue(os.path.isdir(os.path.join(path, "keep")))


class ClusterWithFakeKubectlTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        self.token_rule = {"prefix": ["get", "secret", "kelp-secret"], "stdout": "'" + b64("node-token") + "'"}
        self.box.install_fake_kubectl(rules=[self.token_rule], default={"stdout": "ok\n"})
        self.ca = self.box.write("ca.crt", CA_PEM)

    def setup_args(self, *extra, kubeconfig="~/.kube/config"):
        return ["cluster", "setup", "--kubeconfig", kubeconfig, "--cluster-ca-path", self.ca,
                "--apiserver-address", "https://a:6443", *extra]

    def deploy(self, name):
        return os.path.join(self.box.deploy, name)

    def expected_setup_calls(self, bootstrap=False):
        calls = [["label", "clusterrole", role, ROLE_LABEL + "=true"] for role in BUILT_IN_ROLES]
        files = ["kelp-clusterrole.yaml", "bootstrap-secret.yaml" if bootstrap else "kelp-sa-secret.yaml",
                 "kelp-clusterrolebinding.yaml", "kelp-clusterrole-aggregation.yaml"]
        calls += [["apply", "-f", self.deploy(name)] for name in files]
        if not bootstrap:
            calls.append(["get", "secret", "kelp-secret", "-n", "kube-system", "-o=jsonpath='{.data.token}'"])
        return calls

    def expected_clean_calls(self, old=False, bootstrap=False):
        files = ["kelp-clusterrole-1-13.yaml" if old else "kelp-clusterrole.yaml",
                 "bootstrap-secret.yaml" if bootstrap else "kelp-sa-secret.yaml",
                 "kelp-clusterrolebinding.yaml", "kelp-clusterrole-aggregation.yaml"]
        return ([["label", "clusterrole", role, ROLE_LABEL + "-"] for role in BUILT_IN_ROLES]
                + [["delete", "-f", self.deploy(name)] for name in files])

    def test_exact_calls_and_environment(self):
        cases = [
            ("setup", self.setup_args(), self.expected_setup_calls(), "~/.kube/config"),
            ("bootstrap setup", self.setup_args("--bootstrap", "--bootstrap-token-id", TOKEN_ID,
                                                "--bootstrap-token-secret", TOKEN_SECRET),
             self.expected_setup_calls(bootstrap=True), "~/.kube/config"),
            ("clean", ["cluster", "clean", "--kubeconfig", "~/.kube/config"], self.expected_clean_calls(),
             "~/.kube/config"),
            ("clean without kubeconfig", ["cluster", "clean", "--kubernetes-version", "1.13.0", "--bootstrap"],
             self.expected_clean_calls(old=True, bootstrap=True), ""),
            ("validate", ["cluster", "validate", "--kubeconfig", "~/.kube/config"],
             [["get", "clusterrole", "system:kelp"], ["get", "clusterrole", "system:kelp-aggregation"]],
             os.path.join(self.box.home, ".kube", "config")),
            ("bootstrap validate", ["cluster", "validate", "--bootstrap", "--bootstrap-token-id", TOKEN_ID,
                                    "--kubeconfig", "/abs/kc"],
             [["get", "-n", "kube-system", "secret", "bootstrap-token-" + TOKEN_ID],
              ["get", "-n", "kube-system", "deploy", "kelp-approver"],
              ["get", "clusterrole", "system:kelp"], ["get", "clusterrole", "system:kelp-aggregation"]], "/abs/kc"),
        ]
        for name, args, want, kubeconfig in cases:
            with self.subTest(name):
                self.box.clear_calls()
                result = self.box.run(*args, extra_env={"HTTPS_PROXY": "http://proxy.invalid:3128"})
                self.assertEqual(result.code, 0, result)
                calls = self.box.calls()
                self.assertEqual([c["args"] for c in calls], want)
                # kubectl runs in the home directory, so a relative path
                # reaches it anchored to where kelpctl ran, "~" unexpanded.
                if kubeconfig and not kubeconfig.startswith("/"):
                    kubeconfig = os.path.join(self.box.work, kubeconfig)
                for call in calls:
                    self.assertEqual(call["env"], ["KUBECONFIG=" + kubeconfig])
                    self.assertEqual(call["stdin"], "/dev/null")
                    self.assertEqual(call["cwd"], self.box.home)
                # kubectl's output comes first, then the command's own message.
                self.assertTrue(result.out.startswith("ok\n" * min(len(want), 4)), result)

    def test_setup_output(self):
        result = self.box.run(*self.setup_args())
        self.assertEqual(result.code, 0, result)
        kubeconfig = self.deploy("kubeconfig")
        # Eight "ok" lines from label and apply; the token read is not shown.
        self.assertEqual(result.out, "ok\n" * 8 + "generate kubeconfig successfully: " + kubeconfig)
        self.assertEqual(kubeconfig_value(kubeconfig, "token"), "node-token")

    def test_kubeconfig_values_stay_texts(self):
        # A token of digits only would read as a number, an address in
        # brackets as a list: the kubeconfig must keep both as typed.
        cases = [
            (["--bootstrap", "--bootstrap-token-id", "123456", "--bootstrap-token-secret", "0123456789012345"],
             "https://10.0.0.1:6443", "123456.0123456789012345"),
            ([], "[fd00::1]:6443", "node-token"),
            ([], "https://a:6443 # not a comment", "node-token"),
            # A quote must not end the value and let the rest add entries.
            ([], "https://a:6443' # quoted", "node-token"),
            (["--bootstrap", "--bootstrap-token-id", "ab'cde", "--bootstrap-token-secret", "0123456789abcde'"],
             "https://a:6443', insecure-skip-tls-verify: true, x: '", "ab'cde.0123456789abcde'"),
            # Double quotes, backslashes that look like escapes, line breaks.
            (["--bootstrap", "--bootstrap-token-id", 'a"\\ #c', "--bootstrap-token-secret", "0123456789abcd\\n"],
             'https://a:6443", insecure-skip-tls-verify: true, x: "\\', 'a"\\ #c.0123456789abcd\\n'),
            ([], "https://a:6443\ninsecure-skip-tls-verify: true", "node-token"),
        ]
        for extra, address, token in cases:
            with self.subTest(address=address):
                args = self.setup_args(*extra)
                args[args.index("--apiserver-address") + 1] = address
                result = self.box.run(*args)
                self.assertEqual(result.code, 0, result)
                kubeconfig = self.deploy("kubeconfig")
                self.assertEqual(kubeconfig_value(kubeconfig, "server"), address)
                self.assertEqual(kubeconfig_value(kubeconfig, "token"), token)
                self.assertEqual(sorted(json.loads(kubeconfig_value(kubeconfig, "cluster"))),
                                 ["certificate-authority-data", "server"])

    def test_dry_run(self):
        kubectl = os.path.join(self.box.bin, "kubectl")
        cases = [
            ("setup", self.setup_args("--dry"), self.expected_setup_calls(), "~/.kube/config",
             "generate kubeconfig successfully: " + self.deploy("kubeconfig")),
            ("clean", ["cluster", "clean", "--dry", "--kubeconfig", "/k"], self.expected_clean_calls(), "/k", ""),
            ("validate", ["--dry", "cluster", "validate", "--kubeconfig", "/k"],
             [["get", "clusterrole", "system:kelp"], ["get", "clusterrole", "system:kelp-aggregation"]], "/k",
             "validate successfully"),
        ]
        for name, args, calls, kubeconfig, tail in cases:
            with self.subTest(name):
                self.box.clear_calls()
                result = self.box.run(*args)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(self.box.calls(), [], "a dry run starts no kubectl")
                lines = result.out[:len(result.out) - len(tail)].splitlines(keepends=True)
                self.assertTrue(result.out.endswith(tail))
                self.assertEqual(lines, [f"[KUBECONFIG={kubeconfig}] {kubectl} {' '.join(c)} --dry-run=client\n"
                                         for c in calls])
        # Files are written in a dry run; the token is empty.
        self.assertEqual(kubeconfig_value(self.deploy("kubeconfig"), "token"), "")

    def test_kubectl_failures(self):
        label = ["label", "clusterrole", "system:node"]
        cases = [
            ("already exists is success", [{"prefix": ["apply"], "stderr":
                                            'Error from server (AlreadyExists): clusterroles "system:kelp" '
                                            "already exists\n", "exit": 1}], 0, None),
            ("odd exit code", [{"prefix": label, "stdout": "boom\n", "exit": 3}], 255, "exit status 3: boom\n"),
            ("crash", [{"prefix": label, "stdout": "partial", "signal": "KILL"}], 255, "signal: killed: partial\n"),
            ("token read failure shows no output", [{"prefix": ["get", "secret"], "stderr":
                                                    'Error from server (NotFound): secrets "kelp-secret" not '
                                                    "found\n", "exit": 1}], 255, "exit status 1\n"),
            ("token not Base64", [{"prefix": ["get", "secret"], "stdout": "'***'"}], 255,
             "illegal base64 data at input byte 0\n"),
            ("token not Base64 beside megabytes of errors",
             [{"prefix": ["get", "secret"], "stdout": "'***'", "stderr": "w" * 5_000_000 + "\n"}], 255,
             "illegal base64 data at input byte 0; kubectl printed: " + "w" * 4096 + " [4995904 more bytes not "
             "shown]\n"),
        ]
        for name, rules, code, err in cases:
            with self.subTest(name):
                self.box.install_fake_kubectl(rules=rules + [self.token_rule], default={"stdout": "ok\n"})
                result = self.box.run(*self.setup_args())
                self.assertEqual(result.code, code, result)
                if err is not None:
                    self.assertEqual(result.err, err)
                    self.assertNotIn("generate kubeconfig", result.out)

    def test_failed_token_read_keeps_the_previous_kubeconfig(self):
        self.assertEqual(self.box.run(*self.setup_args()).code, 0)
        kubeconfig = self.deploy("kubeconfig")
        with open(kubeconfig) as f:
            before = f.read()
        self.box.install_fake_kubectl(rules=[{"prefix": ["get", "secret"], "stdout": "'not base64'"}],
                                      default={"stdout": "ok\n"})
        result = self.box.run(*self.setup_args())
        self.assertEqual(result.code, 255, result)
        with open(kubeconfig) as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(leftovers(self.box.deploy), [])

    def test_megabytes_of_kubectl_output(self):
        self.box.install_fake_kubectl(rules=[{"prefix": ["label", "clusterrole", "system:node"], "bytes": 3_000_000},
                                             self.token_rule], default={"stdout": "ok\n"})
        result = self.box.run(*self.setup_args())
        self.assertEqual(result.code, 0, result)
        # The whole run of output arrives once (temporary paths may hold an "x" too).
        self.assertIn("x" * 3_000_000, result.out)
        self.assertNotIn("x" * 3_000_001, result.out)

    def test_clean_forgives_not_found_only_for_deletes(self):
        not_found = 'Error from server (NotFound): error when deleting "f": clusterroles "system:kelp" not found\n'
        deleted = 'serviceaccount "kelp" deleted\n'
        refused = "The connection to the server 10.0.0.1:6443 was refused - did you specify the right host or port?\n"
        # (name, rules, exit code, standard error, kubectl calls made)
        cases = [
            ("missing objects", [{"prefix": ["delete"], "stderr": not_found, "exit": 1}], 0, "", 8),
            ("missing objects beside deleted ones", [{"prefix": ["delete"], "stdout": deleted, "stderr": not_found,
                                                      "exit": 1}], 0, "", 8),
            ("missing file", [{"prefix": ["delete", "-f", self.deploy("kelp-sa-secret.yaml")],
                               "stderr": 'error: the path "x" does not exist\n', "exit": 1}], 255,
             'exit status 1: error: the path "x" does not exist\n', 6),
            ("label failure", [{"prefix": ["label"], "stderr": 'Error from server (NotFound): clusterroles '
                                                               '"system:node" not found\n', "exit": 1}], 255,
             'exit status 1: Error from server (NotFound): clusterroles "system:node" not found\n', 1),
            ("not found beside a refused connection", [{"prefix": ["delete"], "stderr": not_found + refused,
                                                        "exit": 1}], 255,
             "exit status 1: " + not_found + refused, 5),
            ("not found beside an invalid object", [{"prefix": ["delete"], "stderr": not_found +
                                                     'The ClusterRole "system:kelp" is invalid: metadata.name: '
                                                     "Invalid value\n", "exit": 1}], 255, None, 5),
        ]
        for name, rules, code, err, count in cases:
            with self.subTest(name):
                self.box.install_fake_kubectl(rules=rules, default={"stdout": "ok\n"})
                result = self.box.run("cluster", "clean", "--kubeconfig", "/k")
                self.assertEqual(result.code, code, result)
                if err is not None:
                    self.assertEqual(result.err, err, result)
                self.assertEqual(len(self.box.calls()), count)

    def test_kubectl_gets_no_descriptor_of_the_caller(self):
        # A descriptor kelpctl inherited without close-on-exec stays out of kubectl.
        read_end, write_end = os.pipe()
        try:
            os.dup2(write_end, 10)
            self.box.install_fake_kubectl(rules=[self.token_rule], default={"stdout": "ok\n"})
            result = self.box.run(*self.setup_args(), pass_fds=(10,))
        finally:
            for fd in (read_end, write_end, 10):
                os.close(fd)
        self.assertEqual(result.code, 0, result)
        calls = self.box.calls()
        self.assertTrue(calls)
        for call in calls:
            self.assertEqual(call["fds"], [0, 1, 2, 3], call)


if __name__ == "__main__":
    unittest.main()
