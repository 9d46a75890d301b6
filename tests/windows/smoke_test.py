"""Checks the Windows toolchain end to end under Wine.

kelp_windows_smoke.exe links libcurl, OpenSSL, libfyaml, RE2, fmt, simdjson
and utf8proc from the sysroot. The tests check that it needs no DLL beyond
Windows' own, that each library gives the answer Python gives for the same
input, and that an HTTPS call to a local server succeeds with the right CA
and fails closed, before any request is sent, without it.

Environment (set by ctest): KELP_SMOKE_EXE, KELP_WINEPREFIX, KELP_OBJDUMP.
"""

import hashlib
import hmac
import http.server
import os
import re
import ssl
import subprocess
import tempfile
import threading
import unicodedata
import unittest

from wine import WindowsPath, WineSession

EXE = os.environ.get("KELP_SMOKE_EXE", "")
PREFIX = os.environ.get("KELP_WINEPREFIX", "")
OBJDUMP = os.environ.get("KELP_OBJDUMP") or "x86_64-w64-mingw32-objdump"

# DLLs that every Windows installation has. Anything else (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll, libcurl-4.dll, libcrypto-3-x64.dll)
# would have to be shipped beside the program.
WINDOWS_DLLS = {
    "kernel32.dll", "msvcrt.dll", "advapi32.dll", "bcrypt.dll", "crypt32.dll",
    "user32.dll", "ws2_32.dll", "gdi32.dll", "ole32.dll", "shell32.dll",
    "secur32.dll", "userenv.dll", "ntdll.dll", "iphlpapi.dll", "normaliz.dll",
    "wldap32.dll", "shlwapi.dll",
}

# Sent with "\n" and "\r\n" line ends, a NUL and a byte that is no UTF-8, so
# that any text-mode translation of standard output shows.
BODY = b"kelpctl smoke\nsecond line\r\n\x00\xff end"


def OpenSsl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def MakeCa(directory, name):
    OpenSsl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "2",
            "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    return os.path.join(directory, f"{name}.pem")


def MakeServerCertificate(directory, ca, host):
    """A certificate for host alone (a DNS name), signed by the CA named ca."""
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write(f"subjectAltName=DNS:{host}\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    OpenSsl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", f"/CN={host}", cwd=directory)
    OpenSsl("x509", "-req", "-in", "server.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext",
            cwd=directory)
    return os.path.join(directory, "server.pem"), os.path.join(directory, "server.key")


class TlsServer:
    """An HTTPS server on 127.0.0.1 that answers GET /data with BODY."""

    def __init__(self, certificate, key):
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                status, body = (200, BODY) if self.path == "/data" else (404, b"")
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@unittest.skipUnless(EXE and PREFIX, "run through ctest in the Windows smoke build")
class WindowsSmokeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WineSession(PREFIX)
        cls.wine.start()
        print(f"wine session started in {cls.wine.startSeconds:.2f} s")

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()

    def test_needs_no_dll_beyond_windows_own(self):
        dump = subprocess.run([OBJDUMP, "-p", EXE], check=True, capture_output=True, text=True).stdout
        self.assertIn("file format pei-x86-64", dump)
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertIn("kernel32.dll", dlls)
        self.assertEqual(set(), dlls - WINDOWS_DLLS)

    def test_libraries_answer_as_python_does(self):
        result = self.wine.run([EXE, "libraries"])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(b"", result.stderr)
        self.assertNotIn(b"\r\n", result.stdout)
        lines = dict(l.split("=", 1) for l in result.stdout.decode("utf-8").splitlines())
        expected = {
            "hmac-sha1": hmac.new(b"Jefe", b"what do ya want for nothing?", hashlib.sha1).hexdigest(),
            "nfc": unicodedata.normalize("NFC", "e\u0301t\u00e9").encode("utf-8").hex(),
            "re2": " ".join(re.fullmatch(r"v(\d+)\.(\d+)\.(\d+)(?:-.*)?", "v1.22.3-eks").groups()),
            "fyaml": "cn-x",
            "fmt": f"{42:>6}|{'ab':<4}|",
        }
        for name, value in expected.items():
            with self.subTest(library=name):
                self.assertEqual(value, lines.get(name))
        self.assertRegex(lines["curl"], r"^7\.88\.1 OpenSSL/3\.0\.\d+$")
        # simdjson unescapes \u00e9 and picks a kernel at run time.
        self.assertRegex(lines["simdjson"], r"^vk-\u00e9 \((icelake|haswell|westmere|fallback)\)$")

    def test_https_trusts_only_the_given_ca_and_checks_the_name(self):
        with tempfile.TemporaryDirectory() as directory:
            ca = MakeCa(directory, "kelp-test-ca")
            otherCa = MakeCa(directory, "kelp-other-ca")
            server = TlsServer(*MakeServerCertificate(directory, "kelp-test-ca", "localhost"))
            try:
                cases = [
                    # name, host, SSL_CERT_FILE, expect the body
                    ("given CA", "localhost", ca, True),
                    ("Windows store only", "localhost", None, False),
                    ("another CA", "localhost", otherCa, False),
                    ("name not in the certificate", "127.0.0.1", ca, False),
                ]
                for name, host, caFile, succeeds in cases:
                    with self.subTest(case=name):
                        server.requests.clear()
                        env = {"SSL_CERT_FILE": WindowsPath(caFile)} if caFile else {}
                        result = self.wine.run([EXE, "get", f"https://{host}:{server.port}/data"], env=env)
                        if succeeds:
                            self.assertEqual(0, result.returncode, result.stderr)
                            self.assertEqual(BODY, result.stdout)
                            self.assertEqual(["/data"], server.requests)
                        else:
                            self.assertEqual(2, result.returncode, result.stdout)
                            self.assertRegex(result.stderr, rb"^curl error 60: ")
                            self.assertEqual(b"", result.stdout)
                            self.assertEqual([], server.requests)
            finally:
                server.close()


if __name__ == "__main__":
    unittest.main()
