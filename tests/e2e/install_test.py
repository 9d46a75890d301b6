"""What `make install` puts under a prefix: the program and its kubectl
plugin name, manual pages that render cleanly and say what --help says, the
completion scripts and the README. Installs the build into a scratch
DESTDIR with cmake --install, as `make install` does."""

import gzip
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

from kelpctl_run import KELPCTL, ROOT

BUILD = os.environ.get("KELP_BUILD_DIR") or os.path.dirname(KELPCTL)

PAGES = ["kelpctl", "kelpctl-create", "kelpctl-update", "kelpctl-list", "kelpctl-delete", "kelpctl-describe",
         "kelpctl-cluster", "kelpctl-cluster-setup", "kelpctl-cluster-clean", "kelpctl-cluster-validate",
         "kelpctl-config", "kelpctl-addon", "kelpctl-addon-list", "kelpctl-addon-enable", "kelpctl-addon-disable",
         "kelpctl-version", "kelpctl-completion"]


def install(prefix, destdir):
    proc = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], env=dict(os.environ, DESTDIR=destdir),
                          capture_output=True, text=True, timeout=300)
    if proc.returncode != 0:
        raise AssertionError("cmake --install failed: %s%s" % (proc.stdout, proc.stderr))
    return destdir + prefix


def tree(root):
    """Every file and link below root, as relative paths."""
    found = []
    for directory, _, files in os.walk(root):
        for name in files:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def expected_files(zsh_dir):
    return sorted(["bin/kelpctl", "bin/kubectl-kelp", "share/doc/kelpctl/README.md",
                   "share/bash-completion/completions/kelpctl", "share/zsh/%s/_kelpctl" % zsh_dir,
                   "share/fish/vendor_completions.d/kelpctl.fish", "share/man/man1/kubectl-kelp.1.gz"]
                  + ["share/man/man1/%s.1.gz" % page for page in PAGES])


def render(page):
    """The page as man shows it at 80 columns, and its warnings."""
    proc = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, timeout=60,
                          env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8"))
    text = re.sub(r".\x08", "", proc.stdout.decode())  # overstrike bold and underline
    return proc.returncode, text, proc.stderr.decode()


def squeeze(text):
    return " ".join(text.split())


def help_entries(help_text):
    """Usage lines and "name  help text" pairs of the flag sections of --help."""
    usage, flags, section = [], [], None
    for line in help_text.splitlines():
        if not line.strip():
            section = None
            continue
        if line.endswith(":") and not line.startswith(" "):
            section = line
            continue
        if section == "Usage:" and line.strip():
            usage.append(line.strip())
        elif section in ("Flags:", "Global Flags:") and line.strip():
            name, _, text = line.strip().partition("   ")
            flags.append((name, text.strip()))
    return usage, flags


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.destdir = tempfile.mkdtemp(prefix="kelp-install-")
        self.addCleanup(shutil.rmtree, self.destdir, ignore_errors=True)

    def test_files_under_each_prefix(self):
        # zsh looks below /usr/local in site-functions, Debian's zsh below /usr
        # in vendor-completions.
        for prefix, zsh_dir in (("/usr/local", "site-functions"), ("/opt/kelp", "site-functions"),
                                ("/usr", "vendor-completions")):
            with self.subTest(prefix=prefix):
                root = install(prefix, os.path.join(self.destdir, prefix.strip("/").replace("/", "-")))
                self.assertEqual(tree(root), expected_files(zsh_dir))
                self.assertEqual(os.readlink(os.path.join(root, "bin/kubectl-kelp")), "kelpctl")
                self.assertEqual(os.readlink(os.path.join(root, "share/man/man1/kubectl-kelp.1.gz")), "kelpctl.1.gz")
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(root, "bin/kelpctl")).st_mode), 0o755)
                for name in tree(root):
                    if not name.startswith("bin/"):
                        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(root, name)).st_mode), 0o644, name)

    def test_installed_program_scripts_and_readme(self):
        root = install("/usr/local", self.destdir)
        env = {"HOME": self.destdir, "PATH": os.path.join(root, "bin") + ":/usr/bin:/bin"}
        for program in ("kelpctl", "kubectl-kelp"):
            with self.subTest(program=program):
                proc = subprocess.run([program, "version"], env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual(proc.returncode, 0, proc)
                self.assertTrue(proc.stdout.startswith("Version:         "), proc.stdout)
        kubectl = shutil.which("kubectl", path="/usr/local/bin:/usr/bin:/bin")
        if kubectl:
            proc = subprocess.run([kubectl, "kelp", "version"], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(proc.returncode, 0, proc)
            self.assertTrue(proc.stdout.startswith("Version:         "), proc.stdout)
        scripts = {"bash": "share/bash-completion/completions/kelpctl", "zsh": "share/zsh/site-functions/_kelpctl",
                   "fish": "share/fish/vendor_completions.d/kelpctl.fish"}
        for shell, path in scripts.items():
            with self.subTest(shell=shell):
                want = subprocess.run([KELPCTL, "completion", shell], capture_output=True, text=True,
                                      timeout=60).stdout
                with open(os.path.join(root, path)) as f:
                    self.assertEqual(f.read(), want)
        with open(os.path.join(root, "share/doc/kelpctl/README.md")) as f, open(os.path.join(ROOT, "README.md")) as g:
            self.assertEqual(f.read(), g.read())

    @unittest.skipUnless(shutil.which("man"), "man is not installed")
    def test_manual_pages_render_cleanly_and_say_what_help_says(self):
        root = install("/usr/local", self.destdir)
        for page in PAGES:
            with self.subTest(page=page):
                path = os.path.join(root, "share/man/man1/%s.1.gz" % page)
                code, text, warnings = render(path)
                self.assertEqual((code, warnings), (0, ""))
                words = page.split("-")[1:]
                # Command words hold no "-" themselves.
                help_text = subprocess.run([KELPCTL, *words, "--help"], capture_output=True, text=True,
                                           timeout=60).stdout
                usage, flags = help_entries(help_text)
                self.assertTrue(usage and flags, help_text)
                rendered = squeeze(text)
                synopsis = squeeze(text.split("SYNOPSIS")[1].split("DESCRIPTION")[0])
                self.assertEqual(synopsis, " ".join(usage))
                for name, usage_text in flags:
                    self.assertIn(squeeze(name + " " + usage_text), rendered, (name, usage_text))
                # The pages of the commands it lists are linked.
                listed = help_text.split("Available Commands:\n")[1].split("\n\n")[0] \
                    if "Available Commands:" in help_text else ""
                see_also = squeeze(text.split("SEE ALSO")[1])
                for line in listed.splitlines():
                    sub = line.split()[0]
                    if sub != "help":
                        self.assertIn("%s-%s(1)" % (page, sub), see_also)
                self.assertIn("ENVIRONMENT", text)
                self.assertIn("~/.kelp/config", text.split("FILES")[1])
        with gzip.open(os.path.join(root, "share/man/man1/kelpctl.1.gz"), "rt") as f:
            self.assertIn("kubectl kelp", squeeze(f.read()))


if __name__ == "__main__":
    unittest.main()
