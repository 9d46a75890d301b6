"""Checks the Windows release archive.

WindowsZipScriptTest runs cmake/windows_zip.cmake on stand-in inputs (no
cross toolchain needed); BuiltZipTest checks the archive of a Windows build
when KELP_WINDOWS_ZIP names it (with KELP_WINDOWS_EXE, the program it packs).
"""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "cmake", "windows_zip.cmake")
NAME = "kelpctl-1.2.3-beta-windows-amd64"


def pack(directory, exe, readme, strip=None):
    out = os.path.join(directory, NAME + ".zip")
    args = ["cmake", f"-DEXE={exe}", f"-DREADME={readme}", f"-DOUT={out}"]
    if strip:
        args.append(f"-DSTRIP={strip}")
    proc = subprocess.run(args + ["-P", SCRIPT], capture_output=True, text=True, timeout=60)
    return proc, out


class WindowsZipScriptTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelp-zip-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.exe = os.path.join(self.dir, "kelpctl.exe")
        self.readme = os.path.join(self.dir, "README.md")
        with open(self.exe, "wb") as f:
            f.write(b"MZ\x90\x00 program \r\n\x00\xff")
        with open(self.readme, "wb") as f:
            f.write(b"# kelpctl\n\nWindows \xe2\x9c\x93\n")

    def contents(self, path):
        with zipfile.ZipFile(path) as z:
            return {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}

    def test_packs_program_and_readme_in_one_folder_byte_for_byte(self):
        proc, out = pack(self.dir, self.exe, self.readme)
        self.assertEqual(0, proc.returncode, proc.stderr)
        with open(self.exe, "rb") as e, open(self.readme, "rb") as r:
            want = {f"{NAME}/kelpctl.exe": e.read(), f"{NAME}/README.md": r.read()}
        self.assertEqual(want, self.contents(out))
        self.assertEqual([out[len(self.dir) + 1:]], [n for n in os.listdir(self.dir) if n.startswith(NAME)])

    def test_same_inputs_give_the_same_bytes(self):
        first = pack(self.dir, self.exe, self.readme)[1]
        with open(first, "rb") as f:
            before = f.read()
        os.utime(self.exe, (1_600_000_000, 1_600_000_000))
        proc, second = pack(self.dir, self.exe, self.readme)
        self.assertEqual(0, proc.returncode, proc.stderr)
        with open(second, "rb") as f:
            self.assertEqual(before, f.read())

    def test_strips_a_copy_of_the_program(self):
        strip = os.path.join(self.dir, "strip.sh")
        with open(strip, "w") as f:
            f.write('#!/bin/sh\n[ "$1" = --strip-unneeded ] && printf stripped > "$2"\n')
        os.chmod(strip, stat.S_IRWXU)
        proc, out = pack(self.dir, self.exe, self.readme, strip=strip)
        self.assertEqual(0, proc.returncode, proc.stderr)
        self.assertEqual(b"stripped", self.contents(out)[f"{NAME}/kelpctl.exe"])
        with open(self.exe, "rb") as f:
            self.assertTrue(f.read().startswith(b"MZ"), "the built program itself stays as it is")

    def test_failures_leave_no_archive(self):
        cases = [
            ("missing program", os.path.join(self.dir, "missing.exe"), self.readme, None),
            ("missing README", self.exe, os.path.join(self.dir, "missing.md"), None),
            ("strip fails", self.exe, self.readme, "/bin/false"),
        ]
        for name, exe, readme, strip in cases:
            with self.subTest(name):
                proc, out = pack(self.dir, exe, readme, strip=strip)
                self.assertNotEqual(0, proc.returncode)
                self.assertFalse(os.path.exists(out))


ZIP = os.environ.get("KELP_WINDOWS_ZIP", "")
EXE = os.environ.get("KELP_WINDOWS_EXE", "")
OBJDUMP = os.environ.get("KELP_OBJDUMP") or "x86_64-w64-mingw32-objdump"


@unittest.skipUnless(ZIP, "set KELP_WINDOWS_ZIP to check a Windows build's archive")
class BuiltZipTest(unittest.TestCase):
    def test_archive_holds_the_built_program_and_the_readme(self):
        name = os.path.basename(ZIP)[:-len(".zip")]
        self.assertRegex(name, r"^kelpctl-\d+\.\d+\.\d+(-[0-9A-Za-z.]+)?-windows-amd64$")
        with zipfile.ZipFile(ZIP) as z:
            self.assertEqual({f"{name}/kelpctl.exe", f"{name}/README.md"},
                             {i.filename for i in z.infolist() if not i.is_dir()})
            with open(os.path.join(ROOT, "README.md"), "rb") as f:
                self.assertEqual(f.read(), z.read(f"{name}/README.md"))
            with tempfile.TemporaryDirectory() as d:
                exe = z.extract(f"{name}/kelpctl.exe", d)
                dump = subprocess.run([OBJDUMP, "-p", exe], check=True, capture_output=True, text=True).stdout
                self.assertIn("file format pei-x86-64", dump)
                if EXE:
                    self.assertLessEqual(os.path.getsize(exe), os.path.getsize(EXE))


if __name__ == "__main__":
    unittest.main()
