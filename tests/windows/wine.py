"""Runs Windows executables under Wine for the tests of the Windows build.

One WineSession is one WINEPREFIX (inside the build directory, made on first
use) with one persistent wineserver: started by start(), which also makes
the prefix, and stopped by stop() with `wineserver -k`. Under ctest the
server belongs to the whole run (KELP_WINESERVER_RUNNING=1): start() then
only makes the prefix and stop() leaves the server to the run's end. Every run gets
WINEDEBUG=-all (no chatter from Wine itself on standard error) and
LANG=C.UTF-8 (so that arguments and the console are UTF-8).
"""

import os
import shutil
import subprocess
import time

# What Wine prints on standard error when it makes or updates a prefix; the
# first run of a session may carry these lines before a program's own.
_WINE_NOTICES = (b"wine: created the configuration directory",
                 b"wine: configuration in",
                 b"wine: failed to open L\"C:\\\\windows\\\\syswow64")


def FindWine():
    """The 64-bit loader: KELP_WINE when set, else Debian's or the launcher."""
    for candidate in (os.environ.get("KELP_WINE"), "/usr/lib/wine/wine64",
                      shutil.which("wine64"), shutil.which("wine")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError("no wine64 found: run scripts/install-windows-deps.sh")


def WindowsPath(path):
    """A Linux path as a Windows process sees it through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineSession:
    def __init__(self, prefix):
        self.prefix = os.path.abspath(prefix)
        self.wine = FindWine()
        self.wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
        self.startSeconds = None
        self.ownsServer = os.environ.get("KELP_WINESERVER_RUNNING") != "1"
        self.env = dict(os.environ)
        # No proxy of the machine may reach the programs under test.
        for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                     "NO_PROXY", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"):
            self.env.pop(name, None)
        self.env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            "LANG": "C.UTF-8",
            # Making a prefix must not try to install Mono or Gecko.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        })

    def start(self):
        """Starts the wineserver and makes the prefix; records how long."""
        os.makedirs(self.prefix, exist_ok=True)
        begin = time.monotonic()
        if self.ownsServer:
            subprocess.run([self.wineserver, "-p"], env=self.env, check=True, timeout=60)
        subprocess.run([self.wine, "cmd.exe", "/c", "exit 0"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        self.startSeconds = time.monotonic() - begin

    def stop(self):
        if self.ownsServer:
            subprocess.run([self.wineserver, "-k"], env=self.env, timeout=60)

    def run(self, args, env=None, input=None, timeout=60):
        """Runs a Windows program; returns subprocess.CompletedProcess with bytes."""
        merged = dict(self.env)
        merged.update(env or {})
        result = subprocess.run([self.wine] + list(args), env=merged, input=input,
                                capture_output=True, timeout=timeout)
        lines = result.stderr.splitlines(keepends=True)
        result.stderr = b"".join(l for l in lines if not l.startswith(_WINE_NOTICES))
        return result
