"""Starting the emulator from Python tests and talking to it over HTTPS.

    with EmulatorProcess(state_dir, keys={"testid": "testsecret"}) as emu:
        client = emu.client("testid", "testsecret")
        status, body = client.call("DescribeVirtualNodes")
"""

import http.client
import json
import os
import select
import signal
import socket
import ssl
import subprocess
import sys

import signing

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "server.py")

PR_SET_PDEATHSIG = 1


def die_with_parent():
    """For preexec_fn: the child gets SIGTERM when the process that started
    it ends, even by a crash, so that no server outlives its test."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class LoopbackHTTPSConnection(http.client.HTTPSConnection):
    """HTTPS to 127.0.0.1 while naming another host in SNI, certificate
    check and Host header, as a client resolving *.localhost would."""

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), self.timeout)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.host)


def tls_exchange(port, server_name, context, data, timeout=5.0):
    """Sends data over TLS to 127.0.0.1:port and reads until the connection
    ends. Returns (bytes received, how it ended): "close_notify", "eof" (TCP
    FIN without TLS closure), "reset" (TCP RST) or "timeout".

    The ssl module reports a reset like a plain end of stream; reading the
    socket here through memory buffers keeps the two apart.
    """
    sock = socket.create_connection(("127.0.0.1", port), timeout)
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname=server_name)
    received = bytearray()
    try:
        def pump():
            pending = outgoing.read()
            if pending:
                sock.sendall(pending)
            chunk = sock.recv(65536)
            if chunk:
                incoming.write(chunk)
            else:
                incoming.write_eof()
            return bool(chunk)

        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                pump()
        tls.write(data)
        sock.sendall(outgoing.read())
        open_ = True
        while True:
            try:
                received += tls.read(65536)
            except ssl.SSLWantReadError:
                if not open_:
                    return bytes(received), "eof"
                open_ = pump()
            except ssl.SSLZeroReturnError:
                return bytes(received), "close_notify"
            except ssl.SSLEOFError:
                return bytes(received), "eof"
    except ConnectionResetError:
        return bytes(received), "reset"
    except (TimeoutError, socket.timeout):
        return bytes(received), "timeout"
    finally:
        sock.close()


class ApiClient:
    def __init__(self, port, ca_file, key_id, secret, region="cn-lakeside", network=""):
        self.port, self.key_id, self.secret = port, key_id, secret
        self.region, self.network = region, network
        self.context = ssl.create_default_context(cafile=ca_file)

    @property
    def host(self):
        return signing.host_for(self.region, self.network, "localhost")

    def request(self, method, target, host=None, body=b"", headers=None, timeout=5.0):
        """One exchange; returns (status, headers, body)."""
        conn = LoopbackHTTPSConnection(host or self.host, self.port, context=self.context,
                                       timeout=timeout)
        try:
            conn.request(method, target, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp.getheaders(), resp.read()
        finally:
            conn.close()

    def signed_query(self, action, params=None, method="POST", **kwargs):
        return signing.signed_params(action, self.region, self.key_id, self.secret, params,
                                     method=method, **kwargs)

    def call(self, action, params=None, method="POST", timeout=5.0, **kwargs):
        """A signed call; returns (status, body bytes)."""
        query = self.signed_query(action, params, method=method, **kwargs)
        status, _, body = self.request(method, "/?" + signing.form_encode(query),
                                       timeout=timeout)
        return status, body

    def call_json(self, action, params=None, **kwargs):
        status, body = self.call(action, params, **kwargs)
        return status, json.loads(body)

    def admin(self, method, path, obj=None):
        body = json.dumps(obj).encode() if obj is not None else b""
        status, _, data = self.request(method, path, host="localhost", body=body)
        return status, json.loads(data)


class EmulatorProcess:
    """The emulator as a child process; stopped with SIGTERM on exit."""

    def __init__(self, state_dir, keys, regions=("cn-lakeside",), args=(), start_timeout=30):
        self.state_dir = state_dir
        self.keys = dict(keys)
        cmd = [sys.executable, SERVER, "--state-dir", state_dir]
        for key_id, secret in self.keys.items():
            cmd += ["--access-key", "%s:%s" % (key_id, secret)]
        for region in regions:
            cmd += ["--region", region]
        self.cmd = cmd + list(args)
        self.start_timeout = start_timeout
        self.proc = None
        self.info = None

    def start(self):
        self.proc = subprocess.Popen(self.cmd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     preexec_fn=die_with_parent)
        ready, _, _ = select.select([self.proc.stdout], [], [], self.start_timeout)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("ready "):
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("emulator did not start: %r" % line)
        with open(os.path.join(self.state_dir, "emulator.json")) as f:
            self.info = json.load(f)
        self.port = int(line.split()[1])
        return self

    def stop(self, timeout=10):
        """SIGTERM, then wait; returns the exit code."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self.proc.stdout.close()
        self.proc = None
        return code

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def client(self, key_id, secret=None, **kwargs):
        secret = secret if secret is not None else self.keys[key_id]
        return ApiClient(self.port, self.info["ca_file"], key_id, secret, **kwargs)
