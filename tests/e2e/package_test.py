"""The Debian package: built from the build with cpack into a scratch
directory, checked with dpkg and lintian, unpacked into a scratch root with
dpkg -x, and run from there."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from install_test import BUILD, PAGES, expected_files, install, render, tree
from kelpctl_run import KELPCTL


def run(*args, **kwargs):
    proc = subprocess.run(list(args), capture_output=True, text=True, timeout=600, **kwargs)
    if proc.returncode != 0:
        raise AssertionError("%s failed: %s%s" % (args, proc.stdout, proc.stderr))
    return proc.stdout


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps"), "dpkg-dev is not installed")
class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kelp-package-")
        run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.scratch)
        found = [n for n in os.listdir(cls.scratch) if n.endswith(".deb")]
        assert len(found) == 1, found
        cls.deb = os.path.join(cls.scratch, found[0])
        cls.root = os.path.join(cls.scratch, "root")
        run("dpkg", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "--field", self.deb, name).strip()

    def test_control_fields(self):
        version = run(KELPCTL, "version").splitlines()[0].split()[-1]
        self.assertEqual(self.field("Package"), "kelpctl")
        self.assertEqual(self.field("Version"), version.replace("-", "~"))
        depends = [d.strip() for d in self.field("Depends").split(",")]
        # libcurl is opened at run time, so no tool finds it in the program.
        self.assertIn("libcurl4 (>= 7.85.0) | libcurl4t64 (>= 7.85.0)", depends)
        names = {re.split(r"[ (]", d)[0] for d in depends}
        for library in ("libc6", "libstdc++6", "libgcc-s1", "libsimdjson14"):
            self.assertIn(library, names)

    def test_files_are_those_of_make_install_under_usr(self):
        installed = tree(install("/usr", os.path.join(self.scratch, "install")))
        self.assertEqual(installed, expected_files("vendor-completions"))
        self.assertEqual(tree(os.path.join(self.root, "usr")),
                         sorted(installed + ["share/doc/kelpctl/copyright", "share/doc/kelpctl/changelog.gz"]))
        with open(os.path.join(self.root, "usr/share/doc/kelpctl/copyright")) as f:
            self.assertTrue(f.read().startswith("Format: https://www.debian.org/doc/packaging-manuals/"))

    def test_unpacked_program_runs(self):
        bin_dir = os.path.join(self.root, "usr/bin")
        env = {"HOME": self.scratch, "PATH": bin_dir + ":/usr/bin:/bin"}
        for args, want in ((["kelpctl", "version"], "Version:         "),
                           (["kubectl-kelp", "version"], "Version:         "),
                           (["kelpctl", "__complete", "cluster", "s"], "setup\tsetup cluster for kelp\n")):
            with self.subTest(args=args):
                out = run(*args, env=env)
                self.assertTrue(out.startswith(want), out)
        for page in PAGES:
            with self.subTest(page=page):
                code, _, warnings = render(os.path.join(self.root, "usr/share/man/man1/%s.1.gz" % page))
                self.assertEqual((code, warnings), (0, ""))

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_lintian_finds_no_error(self):
        proc = subprocess.run(["lintian", self.deb], capture_output=True, text=True, timeout=600)
        errors = [line for line in proc.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], proc.stdout + proc.stderr)


if __name__ == "__main__":
    unittest.main()
