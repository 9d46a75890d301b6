"""End-to-end tests of `kelpctl addon list|enable|disable`: the built binary
with the real kubectl against the stand-in API server, and with the fake
kubectl for dry runs and failures."""

import os
import unittest

from kube_helpers import DEFAULT_REGISTRY, SELECTOR_GROUP, Sandbox, ServerTestCase, mode

TARN_FILES = ["tarn-profile-clusterrole.yaml", "tarn-profile-clusterrolebinding.yaml",
              "tarn-profile-customresourcedefinition.yaml", "tarn-profile-service.yaml",
              "tarn-profile-serviceaccount.yaml", "tarn-profile-deployment.yaml"]
CRD = "selectors." + SELECTOR_GROUP


def image_of(server, name):
    deployment = server.get("apps", "deployments", "kube-system", name)
    return deployment["spec"]["template"]["spec"]["containers"][0]["image"]


def crd_posts(server):
    return [path for method, path, _, _ in server.requests
            if method == "POST" and path.endswith("/customresourcedefinitions")]


class AddonOnNewClusterTest(ServerTestCase):
    def test_enable_list_disable(self):
        result = self.box.run("addon", "enable", "tarn-profile")  # ~/.kube/config by default
        self.assertSucceeded(result)
        self.assertIn("deployment.apps/tarn-profile created\n", result.out)
        self.assertEqual(sorted(os.listdir(self.box.addon_dir("tarn-profile"))), sorted(TARN_FILES))
        self.assertEqual(image_of(self.server, "tarn-profile"), DEFAULT_REGISTRY + "/tarn-profile:0.0.3")
        self.assertEqual(crd_posts(self.server), ["/apis/apiextensions.k8s.io/v1/customresourcedefinitions"])
        crd = self.server.get("apiextensions.k8s.io", "customresourcedefinitions", "", CRD)
        self.assertEqual(crd["spec"]["scope"], "Namespaced")
        self.assertEqual(self.server.get("rbac.authorization.k8s.io", "clusterroles", "", "tarn-profile")["rules"][3]
                         ["apiGroups"], [SELECTOR_GROUP])

        listing = self.box.run("addon", "list", "--kubeconfig", self.kubeconfig)
        self.assertSucceeded(listing)
        lines = listing.out.split("\n")
        self.assertEqual(lines[-1], "")
        lines = lines[:-1]
        self.assertEqual(len(lines), 6, listing)
        self.assertEqual(lines[0], lines[2])
        self.assertEqual(lines[0], lines[5])
        self.assertTrue(set(lines[0]) <= {"|", "-"})
        self.assertEqual([c.strip() for c in lines[1].split("|")[1:-1]],
                         ["ADDON NAME", "STATUS", "MAINTAINER", "REPOSITORY"])
        rows = {line.split("|")[1].strip(): line.split("|")[2] for line in lines[3:5]}
        self.assertEqual(rows, {"tarn-profile": " enabled \u2705   ", "kelp-approver": " disabled     "})

        self.assertFailedWith(self.box.run("addon", "enable", "tarn-profile"),
                              "addon tarn-profile have already enabled\n")

        result = self.box.run("addon", "disable", "tarn-profile", "--kubeconfig", self.kubeconfig)
        self.assertSucceeded(result)
        self.assertIsNone(self.server.get("apps", "deployments", "kube-system", "tarn-profile"))
        self.assertIsNone(self.server.get("apiextensions.k8s.io", "customresourcedefinitions", "", CRD))
        self.assertIsNone(self.server.get("rbac.authorization.k8s.io", "clusterroles", "", "tarn-profile"))
        # The webhook configuration the controller would have made is not
        # there; that "not found" is forgiven like the second delete of the
        # shared resource-definition file.
        self.assertIn('mutatingwebhookconfigurations.admissionregistration.k8s.io "tarn-profile" not found',
                      result.out)
        self.assertEqual(sorted(os.listdir(self.box.addon_dir("tarn-profile"))), sorted(TARN_FILES))

        self.assertFailedWith(self.box.run("addon", "disable", "tarn-profile"), "addon tarn-profile is not enabled\n")

    def test_registries_and_images(self):
        cases = [
            ("image only", ["--images", "kelp-approver=my-image:2,tarn-profile"], DEFAULT_REGISTRY + "/my-image:2"),
            ("registry of another add-on", ["--registries", "tarn-profile=other.example/ns"],
             DEFAULT_REGISTRY + "/kelp-approver:0.0.1"),
            ("both", ["--registries", "kelp-approver=reg.example:5000/ns", "--images", "kelp-approver=img:9"],
             "reg.example:5000/ns/img:9"),
        ]
        for name, flags, image in cases:
            with self.subTest(name):
                self.assertSucceeded(self.box.run("addon", "enable", "kelp-approver", *flags))
                self.assertEqual(image_of(self.server, "kelp-approver"), image)
                self.assertSucceeded(self.box.run("addon", "disable", "kelp-approver"))

    def test_list_dry_run_shows_commands_only(self):
        result = self.box.run("addon", "list", "--dry")
        self.assertSucceeded(result)
        kubectl = os.path.join(self.box.path, "kubectl")
        self.assertEqual(sorted(result.out.splitlines(keepends=True)),
                         [f"[KUBECONFIG={self.kubeconfig}] {kubectl} get deploy -n kube-system {name} "
                          "--dry-run=client\n" for name in ("kelp-approver", "tarn-profile")])

    def test_input_errors(self):
        missing = os.path.join(self.box.home, "nowhere")
        cases = [
            ("no name", ["addon", "enable"], "not found addon name\n"),
            ("two names", ["addon", "disable", "a", "b"], "only support one addon\n"),
            ("unknown add-on", ["addon", "enable", "foo"], "not found addon foo\n"),
            ("missing kubeconfig", ["addon", "enable", "tarn-profile", "--kubeconfig", missing],
             f"stat {missing}: no such file or directory\n"),
            ("missing kubeconfig for list", ["addon", "list", "--kubeconfig", missing],
             f"stat {missing}: no such file or directory\n"),
            ("bad version", ["addon", "enable", "tarn-profile", "--kubernetes-version", "1.19"],
             'invalid kubernetes version: illegal version string "1.19"\n'),
        ]
        for name, args, err in cases:
            with self.subTest(name):
                before = len(self.server.requests)
                self.assertFailedWith(self.box.run(*args), err)
                self.assertEqual(len(self.server.requests), before, "no kubectl call")

    def test_private_directories_whatever_the_umask(self):
        self.assertSucceeded(self.box.run("addon", "enable", "kelp-approver", umask=0))
        kelp = os.path.join(self.box.home, ".kelp")
        for directory in (kelp, os.path.join(kelp, "addon"), self.box.addon_dir("kelp-approver")):
            self.assertEqual(mode(directory), 0o700, directory)
        self.assertEqual(mode(os.path.join(self.box.addon_dir("kelp-approver"), "kelp-approver-configmap.yaml")),
                         0o640)

    def test_disable_refuses_manifests_others_can_change(self):
        # An add-on directory made open to all (by an older kelpctl under
        # umask 000) may hold anything by now: nothing is deleted.
        self.assertSucceeded(self.box.run("addon", "enable", "kelp-approver"))
        directory = self.box.addon_dir("kelp-approver")
        os.chmod(directory, 0o777)
        before = len(self.server.requests)
        result = self.box.run("addon", "disable", "kelp-approver")
        # The probe ran; no delete did.
        self.assertFailedWith(result, f"{directory} can be written by group or others (mode 0777); kelpctl keeps the "
                                      "manifests kubectl applies and deletes only in private directories: chmod 700 "
                                      f"{directory}\n")
        self.assertEqual([m for m, _, _, _ in self.server.requests[before:] if m == "DELETE"], [])
        self.assertIsNotNone(self.server.get("apps", "deployments", "kube-system", "kelp-approver"))

    def test_default_kubeconfig_must_exist(self):
        os.remove(self.kubeconfig)
        self.assertFailedWith(self.box.run("addon", "list"), f"stat {self.kubeconfig}: no such file or directory\n")


class AddonOnOldClusterTest(ServerTestCase):
    beta_crds = True

    def test_old_kubernetes_gets_the_beta_definition(self):
        cases = [("1.19.3", "v1beta1", "Cluster"), ("1.20.0", "v1", "Namespaced"), (None, "v1", "Namespaced")]
        for version, api, scope in cases:
            with self.subTest(version=version):
                self.server.requests.clear()
                flags = ["--kubernetes-version", version] if version else []
                self.assertSucceeded(self.box.run("addon", "enable", "tarn-profile", *flags))
                self.assertEqual(crd_posts(self.server), [f"/apis/apiextensions.k8s.io/{api}/customresourcedefinitions"])
                crd = self.server.get("apiextensions.k8s.io", "customresourcedefinitions", "", CRD)
                self.assertEqual(crd["spec"]["scope"], scope)
                self.assertSucceeded(self.box.run("addon", "disable", "tarn-profile"))


class AddonWithFakeKubectlTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        self.kubeconfig = self.box.write(".kube/config", "apiVersion: v1\n")
        self.kubectl = self.box.install_fake_kubectl()

    def not_installed(self, name):
        return {"prefix": ["get", "deploy", "-n", "kube-system", name],
                "stderr": f'Error from server (NotFound): deployments.apps "{name}" not found\n', "exit": 1}

    def test_enable_dry_run_probes_for_real(self):
        self.box.install_fake_kubectl(rules=[self.not_installed("tarn-profile")])
        result = self.box.run("addon", "enable", "tarn-profile", "--dry", "--kubernetes-version", "1.19.3")
        self.assertEqual(result.code, 0, result)
        calls = self.box.calls()
        self.assertEqual([c["args"] for c in calls], [["get", "deploy", "-n", "kube-system", "tarn-profile"]])
        self.assertEqual(calls[0]["env"], ["KUBECONFIG=" + self.kubeconfig])
        directory = self.box.addon_dir("tarn-profile")
        self.assertEqual(result.out, "".join(
            f"[KUBECONFIG={self.kubeconfig}] {self.kubectl} apply -f {directory}/{name} --dry-run=client\n"
            for name in TARN_FILES))
        # Files are rendered in a dry run too, the beta definition for 1.19.
        with open(os.path.join(directory, "tarn-profile-customresourcedefinition.yaml")) as f:
            self.assertIn("apiextensions.k8s.io/v1beta1", f.read())

    def test_disable_calls(self):
        result = self.box.run("addon", "disable", "tarn-profile")
        self.assertEqual(result.code, 0, result)
        directory = self.box.addon_dir("tarn-profile")
        files = TARN_FILES[:3] + TARN_FILES[2:]
        self.assertEqual([c["args"] for c in self.box.calls()],
                         [["get", "deploy", "-n", "kube-system", "tarn-profile"]]
                         + [["delete", "-f", f"{directory}/{name}"] for name in files]
                         + [["delete", "mutatingwebhookconfigurations", "tarn-profile"]])

    def test_disable_without_files_fails(self):
        # Installed in the cluster, but never enabled from this machine.
        directory = self.box.addon_dir("kelp-approver")
        missing = f'error: the path "{directory}/kelp-approver-clusterrole.yaml" does not exist\n'
        self.box.install_fake_kubectl(rules=[{"prefix": ["delete"], "stderr": missing, "exit": 1}])
        result = self.box.run("addon", "disable", "kelp-approver")
        self.assertEqual((result.code, result.err), (255, "exit status 1: " + missing), result)
        self.assertEqual(len(self.box.calls()), 2)

    def test_probe_failure_is_the_bare_error(self):
        self.box.install_fake_kubectl(rules=[{"prefix": ["get"], "stderr": "Unable to connect to the server\n",
                                              "exit": 1}])
        for args in (["addon", "list"], ["addon", "enable", "kelp-approver"], ["addon", "disable", "kelp-approver"]):
            with self.subTest(args=args):
                result = self.box.run(*args)
                self.assertEqual((result.code, result.err, result.out), (255, "exit status 1\n", ""), result)

    def test_already_exists_is_success(self):
        self.box.install_fake_kubectl(rules=[self.not_installed("kelp-approver"),
                                             {"prefix": ["apply"], "stderr": "Error from server (AlreadyExists): "
                                              'configmaps "kelp-approver" already exists\n', "exit": 1}])
        result = self.box.run("addon", "enable", "kelp-approver")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.out.count("already exists"), 5)


if __name__ == "__main__":
    unittest.main()
