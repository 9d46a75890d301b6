"""Checks the Windows kubectl stand-in under Wine, as the cluster and add-on
tests use it: copied as kubectl.exe beside fake_kubectl.json, started by a
Windows process (cmd.exe here, kelpctl.exe there) found on PATH.

Also checks run_with_env.exe, which the end-to-end tests start Windows
programs through so that HOME, PATH and the profile variables reach them.

Environment (set by ctest): KELP_FAKE_KUBECTL_EXE, KELP_RUN_WITH_ENV_EXE,
KELP_WINEPREFIX.
"""

import json
import os
import shutil
import tempfile
import unittest

from wine import WindowsPath, WineSession

EXE = os.environ.get("KELP_FAKE_KUBECTL_EXE", "")
RUN_WITH_ENV = os.environ.get("KELP_RUN_WITH_ENV_EXE", "")
PREFIX = os.environ.get("KELP_WINEPREFIX", "")


@unittest.skipUnless(EXE and PREFIX, "run through ctest in the Windows smoke build")
class FakeKubectlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WineSession(PREFIX)
        cls.wine.start()

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kelp-fake-kubectl-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        shutil.copy(EXE, os.path.join(self.bin, "kubectl.exe"))
        self.log = os.path.join(self.root, "calls.jsonl")

    def configure(self, rules=(), default=None):
        with open(os.path.join(self.bin, "fake_kubectl.json"), "w") as f:
            json.dump({"log": WindowsPath(self.log), "rules": list(rules), "default": default or {}}, f)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def run_direct(self, *args, env=None, input=None):
        return self.wine.run([os.path.join(self.bin, "kubectl.exe"), *args], env=env, input=input)

    def test_answers_by_rule(self):
        rules = [
            {"args": ["get", "nodes"], "stdout": "exact\n"},
            {"prefix": ["get"], "stdout": "line\nnext\r\n", "stderr": "warn\n", "exit": 3},
            {"prefix": ["label", "clusterrole"], "stdout": "partial", "signal": "KILL"},
            {"prefix": ["big"], "bytes": 3_000_000},
        ]
        self.configure(rules, default={"stdout": "ok\n"})
        cases = [
            # args, exit code, stdout, stderr
            (["get", "nodes"], 0, b"exact\n", b""),
            (["get", "nodes", "-o", "json"], 3, b"line\nnext\r\n", b"warn\n"),
            (["get"], 3, b"line\nnext\r\n", b"warn\n"),
            (["label", "clusterrole", "system:node"], 1, b"partial", b""),
            (["big"], 0, b"x" * 3_000_000, b""),
            (["apply", "-f", "x.yaml"], 0, b"ok\n", b""),
            ([], 0, b"ok\n", b""),
        ]
        for args, code, out, err in cases:
            with self.subTest(args=args):
                result = self.run_direct(*args)
                self.assertEqual((code, err), (result.returncode, result.stderr))
                self.assertEqual(out, result.stdout)
        self.assertEqual([args for args, *_ in cases], [c["args"] for c in self.calls()])

    def test_no_default_answers_nothing_with_success(self):
        self.configure()
        result = self.run_direct("version")
        self.assertEqual((0, b"", b""), (result.returncode, result.stdout, result.stderr))

    def test_records_arguments_environment_directory_and_stdin(self):
        self.configure(default={"stdout": "ok\n"})
        work = os.path.join(self.root, "work dir")
        os.makedirs(work)
        kubeconfig = WindowsPath(os.path.join(self.root, "kube config"))
        # A batch file starts kubectl the way kelpctl.exe does: found on PATH,
        # in a working directory, with an environment of its choosing; <NUL
        # gives it the null device as standard input.
        script = os.path.join(self.root, "start.cmd")
        with open(script, "w", newline="\r\n") as f:
            f.write(f'@cd /d "{WindowsPath(work)}"\n@set "PATH={WindowsPath(self.bin)}"\n'
                    f'@set "KUBECONFIG={kubeconfig}"\n@kubectl apply -f "a b.yaml" "" <NUL\n')
        result = self.wine.run(["cmd.exe", "/c", WindowsPath(script)])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(b"ok\n", result.stdout)
        # Arguments that are no ASCII arrive as UTF-8, whatever the code page.
        self.assertEqual(0, self.run_direct("label", "--x=\u00e9\u00f6 \u6f22", "a\\b\"c").returncode)
        first, second = self.calls()
        self.assertEqual(["apply", "-f", "a b.yaml", ""], first["args"])
        self.assertIn("KUBECONFIG=" + kubeconfig, first["env"])
        self.assertIn("PATH=" + WindowsPath(self.bin), first["env"])
        self.assertEqual(WindowsPath(work).lower(), first["cwd"].lower())
        self.assertEqual("NUL", first["stdin"])
        self.assertEqual(["label", "--x=\u00e9\u00f6 \u6f22", "a\\b\"c"], second["args"])

    def test_input_from_a_pipe_and_missing_configuration(self):
        self.configure()
        result = self.run_direct("get", input=b"data")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("pipe", self.calls()[0]["stdin"])
        os.remove(os.path.join(self.bin, "fake_kubectl.json"))
        result = self.run_direct("get")
        self.assertEqual(100, result.returncode)
        self.assertIn(b"fake kubectl: cannot open ", result.stderr)

    @unittest.skipUnless(RUN_WITH_ENV, "needs run_with_env.exe")
    def test_run_with_env_sets_and_removes_variables_and_keeps_arguments(self):
        self.configure(default={"stdout": "ok\n", "exit": 7})
        home = WindowsPath(self.root)
        args = ["get", "a b", "", "tail\\", 'q"uote', "back\\\\\"slash", "\u00e9"]
        result = self.wine.run([RUN_WITH_ENV, "-u", "HOMEDRIVE", "-u", "HOMEPATH", "USERPROFILE=" + home,
                                "HOME=" + home, "EMPTY=", "--", WindowsPath(os.path.join(self.bin, "kubectl.exe")),
                                *args])
        self.assertEqual((7, b"ok\n", b""), (result.returncode, result.stdout, result.stderr))
        [call] = self.calls()
        self.assertEqual(args, call["args"])
        names = [entry.split("=", 1)[0] for entry in call["env"]]
        self.assertNotIn("HOMEDRIVE", names)
        self.assertNotIn("HOMEPATH", names)
        for entry in ("USERPROFILE=" + home, "HOME=" + home, "EMPTY="):
            self.assertIn(entry, call["env"])

    @unittest.skipUnless(RUN_WITH_ENV, "needs run_with_env.exe")
    def test_run_with_env_usage_errors(self):
        for args in ([], ["A=1"], ["A=1", "--"], ["=x", "--", "cmd.exe"], ["word", "--", "cmd.exe"],
                     ["--", WindowsPath(os.path.join(self.root, "missing.exe"))]):
            with self.subTest(args=args):
                result = self.wine.run([RUN_WITH_ENV, *args])
                self.assertEqual(125, result.returncode)
                self.assertIn(b"run_with_env", result.stderr)


if __name__ == "__main__":
    unittest.main()
