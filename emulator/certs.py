"""Test certificate authority and server certificate, made with `openssl`.

The authority lives in the state directory and is kept across restarts, so a
client that trusts it once keeps trusting it; the server certificate is made
afresh at every start for the regions served and the certificate mode.
"""

import os
import secrets
import subprocess

CERT_MODES = ("valid", "expired", "wrong-host", "untrusted")

_CA_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
x509_extensions = v3_ca
[dn]
CN = {cn}
O = kelpctl emulator
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
"""

_CSR_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = {cn}
O = kelpctl emulator
"""

_SERVER_EXTENSIONS = """\
[v3_server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
subjectAltName = {san}
"""

# `openssl ca` is the one tool of OpenSSL 3.0 that takes explicit validity
# dates, which an already expired certificate needs.
_CA_DB_CONFIG = """\
[ca]
default_ca = emulator_ca
[emulator_ca]
database = {dir}/index.txt
new_certs_dir = {dir}
serial = {dir}/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
organizationName = optional
"""


class CertError(Exception):
    pass


def _openssl(args, cwd):
    proc = subprocess.run(["openssl"] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise CertError("openssl %s failed: %s" % (args[0], proc.stderr.decode(errors="replace")))


def _write(path, text, mode=0o644):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w") as f:
        f.write(text)


_EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _make_ca(directory, stem, cn):
    cfg = os.path.join(directory, stem + ".cnf")
    _write(cfg, _CA_CONFIG.format(cn=cn))
    _openssl(["req", "-x509", "-new"] + _EC_KEY +
             ["-keyout", stem + ".key", "-out", stem + ".pem", "-days", "3650",
              "-config", cfg], directory)
    os.chmod(os.path.join(directory, stem + ".key"), 0o600)
    os.remove(cfg)


def _san(names):
    return ",".join(("IP:" + n) if n[0].isdigit() else ("DNS:" + n) for n in names)


def server_names(regions, mode):
    """The names the server certificate is made out to."""
    if mode == "wrong-host":
        return ["*.%s.wrong-host.invalid" % r for r in regions]
    return ["*.%s.localhost" % r for r in regions] + ["localhost", "127.0.0.1"]


def make_certificates(state_dir, regions, mode="valid"):
    """Creates (or reuses) the authority and makes the server certificate.

    Returns (ca_file, cert_file, key_file) as absolute paths. ca_file is the
    authority clients are meant to trust; in mode "untrusted" the server
    certificate is signed by another authority that is not written there.
    """
    if mode not in CERT_MODES:
        raise CertError("unknown certificate mode %r" % mode)
    d = os.path.abspath(state_dir)
    os.makedirs(d, exist_ok=True)
    if not (os.path.exists(os.path.join(d, "ca.pem")) and os.path.exists(os.path.join(d, "ca.key"))):
        _make_ca(d, "ca", "kelpctl emulator test CA")
    issuer = "ca"
    if mode == "untrusted":
        _make_ca(d, "untrusted-ca", "kelpctl emulator untrusted CA")
        issuer = "untrusted-ca"

    csr_cfg = os.path.join(d, "server-csr.cnf")
    ext_cfg = os.path.join(d, "server-ext.cnf")
    names = server_names(regions, mode)
    _write(csr_cfg, _CSR_CONFIG.format(cn=names[0]))
    _write(ext_cfg, _SERVER_EXTENSIONS.format(san=_san(names)))
    _openssl(["req", "-new"] + _EC_KEY + ["-keyout", "server.key", "-out", "server.csr",
                                          "-config", csr_cfg], d)
    os.chmod(os.path.join(d, "server.key"), 0o600)

    sign_args = ["-in", "server.csr", "-out", "server.pem",
                 "-extfile", ext_cfg, "-extensions", "v3_server"]
    if mode == "expired":
        db = os.path.join(d, "ca-db")
        os.makedirs(db, exist_ok=True)
        _write(os.path.join(db, "index.txt"), "")
        _write(os.path.join(db, "serial"), secrets.token_hex(8).upper() + "\n")
        db_cfg = os.path.join(db, "ca.cnf")
        _write(db_cfg, _CA_DB_CONFIG.format(dir=db))
        _openssl(["ca", "-batch", "-notext", "-config", db_cfg,
                  "-cert", issuer + ".pem", "-keyfile", issuer + ".key",
                  "-startdate", "20200101000000Z", "-enddate", "20200201000000Z"]
                 + sign_args, d)
    else:
        _openssl(["x509", "-req", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
                  "-set_serial", "0x" + secrets.token_hex(8), "-days", "825", "-sha256"]
                 + sign_args, d)
    for path in (csr_cfg, ext_cfg, os.path.join(d, "server.csr")):
        os.remove(path)
    return (os.path.join(d, "ca.pem"), os.path.join(d, "server.pem"),
            os.path.join(d, "server.key"))
