#!/usr/bin/env python3
"""Local HTTPS emulator of the virtual-node cloud API.

    python3 emulator/server.py --state-dir DIR --access-key ID:SECRET

Listens on 127.0.0.1, writes DIR/emulator.json and prints "ready PORT" once
it accepts calls. See README.md beside this file.
"""

import argparse
import collections
import email.utils
import http
import http.server
import json
import os
import re
import signal
import socket
import ssl
import stat
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

import api
import certs
import faults
import store

MAX_BODY = 64 * 1024 * 1024
# Every parameter travels in the query, a whole kubeconfig in Base64 among
# them, so request lines may be far longer than the usual 64 KiB limit.
MAX_REQUEST_LINE = 4 * 1024 * 1024
_REGION = re.compile(r"^[a-zA-Z0-9_-]+$")
_QUIET_ERRORS = (ConnectionError, ssl.SSLError, TimeoutError, BrokenPipeError)


class EmulatorServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    request_queue_size = 128

    def __init__(self, port, ssl_context, service, log_size=1000, verbose=False):
        self.ssl_context = ssl_context
        self.api = service
        self.faults = faults.FaultQueue()
        self.verbose = verbose
        self.stopping = threading.Event()
        self._log = collections.deque(maxlen=log_size)
        self._log_lock = threading.Lock()
        super().__init__(("127.0.0.1", port), Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        # Without this, Nagle's algorithm holds each answer back until the
        # client acknowledges the TLS session ticket sent just before it.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The handshake runs in the connection's own thread (Handler.handle),
        # so a slow or failing client cannot stall the accept loop.
        return self.ssl_context.wrap_socket(sock, server_side=True,
                                            do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        if self.verbose or not isinstance(sys.exc_info()[1], _QUIET_ERRORS):
            super().handle_error(request, client_address)

    def record(self, request):
        entry = {
            "method": request.method,
            "path": request.path,
            "query": request.raw_query,
            "target": request.target,
            "headers": [[k, v] for k, v in request.headers],
            "body": request.body.decode("utf-8", "replace"),
            "time": time.time(),
        }
        with self._log_lock:
            self._log.append(entry)

    def requests(self):
        with self._log_lock:
            return list(self._log)

    def clear_requests(self):
        with self._log_lock:
            self._log.clear()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kelp-emulator"
    sys_version = ""
    timeout = 300  # idle keep-alive connections are dropped after this

    def handle(self):
        try:
            self.connection.do_handshake()
        except (ssl.SSLError, OSError) as err:
            if self.server.verbose:
                self.log_message("TLS handshake failed: %s", err)
            self.close_connection = True
            return
        super().handle()

    def handle_one_request(self):
        # As in BaseHTTPRequestHandler, with room for long request lines.
        try:
            self.raw_requestline = self.rfile.readline(MAX_REQUEST_LINE + 1)
            if len(self.raw_requestline) > MAX_REQUEST_LINE:
                self.requestline = self.request_version = self.command = ""
                self.send_error(http.HTTPStatus.REQUEST_URI_TOO_LONG)
                return
            if not self.raw_requestline:
                self.close_connection = True
                return
            if not self.parse_request():
                return
            # Every method is routed: the API answers the ones it does not
            # serve (HEAD, OPTIONS, ...) with its own JSON error, not with
            # the standard library's 501 page.
            self._route()
            self.wfile.flush()
        except TimeoutError:
            self.close_connection = True

    def log_message(self, fmt, *args):
        if self.server.verbose:
            super().log_message(fmt, *args)

    # -- plumbing --------------------------------------------------------

    def _read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            return self._read_chunked()
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        # ASCII digits only: str.isdigit() also takes "²", which int() refuses.
        digits = length.strip()
        well_formed = re.fullmatch(r"[0-9]+", digits) is not None
        if not well_formed or int(digits) > MAX_BODY:
            self.close_connection = True
            self._send(413 if well_formed else 400, b"bad request body\n", "text/plain")
            return None
        return self.rfile.read(int(digits))

    def _read_chunked(self):
        parts, total = [], 0
        while True:
            line = self.rfile.readline(1024)
            try:
                size = int(line.split(b";")[0].strip(), 16)
            except ValueError:
                size = -1
            total += max(size, 0)
            if size < 0 or total > MAX_BODY:
                self.close_connection = True
                self._send(400, b"bad chunked body\n", "text/plain")
                return None
            if size == 0:
                while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                    pass
                return b"".join(parts)
            parts.append(self.rfile.read(size))
            self.rfile.readline(8)

    def _head(self, status, content_type, length, request_id="", headers=()):
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Status"
        lines = ["HTTP/1.1 %d %s" % (status, reason),
                 "Date: " + email.utils.formatdate(usegmt=True),
                 "Server: kelp-emulator",
                 "Content-Type: " + content_type,
                 "Content-Length: %d" % length]
        if request_id:
            lines.append("x-cvd-request-id: " + request_id)
        lines.extend("%s: %s" % pair for pair in headers)
        if self.close_connection:
            lines.append("Connection: close")
        if self.server.verbose:
            self.log_request(status, length)
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    @property
    def _head_only(self):
        # An answer to HEAD has the headers of the full answer but no body;
        # bytes sent after them would be read as the next answer.
        return self.command == "HEAD"

    def _send(self, status, body, content_type=api.JSON_TYPE, request_id="", headers=()):
        head = self._head(status, content_type, len(body), request_id, headers)
        if self._head_only:
            self.wfile.write(head)
        elif len(body) < 65536:
            self.wfile.write(head + body)
        else:
            self.wfile.write(head)
            self.wfile.write(body)

    def _send_answer(self, answer):
        self._send(answer.status, answer.body, answer.content_type, answer.request_id,
                   answer.headers)

    def _send_json(self, status, obj):
        self._send(status, json.dumps(obj, indent=1).encode("utf-8") + b"\n")

    def _hold(self, seconds):
        """Keeps the connection open, answering nothing, until the client
        closes it, the server stops or seconds pass."""
        self.close_connection = True
        deadline = time.monotonic() + seconds
        self.connection.settimeout(0.25)
        while not self.server.stopping.is_set() and time.monotonic() < deadline:
            try:
                if not self.connection.recv(65536):
                    return
            except (TimeoutError, socket.timeout):
                continue
            except (OSError, ssl.SSLError):
                return

    def _reset(self):
        """Closes the TCP connection with a RST instead of a FIN."""
        self.close_connection = True
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
        except OSError:
            pass
        # The read buffer holds a reference to the socket: both must go for
        # the descriptor (and with it the connection) to close now.
        self.connection.close()
        self.rfile.close()

    # -- routing ---------------------------------------------------------

    def _route(self):
        body = self._read_body()
        if body is None:
            return
        # The target as the client sent it: the standard handler turns a
        # leading "//" into "/" in self.path, which would hide a doubled slash.
        words = self.requestline.split()
        target = words[1] if len(words) == 3 else self.path
        path = target.partition("?")[0]
        if path.startswith("/__"):
            self._admin(path, body)
            return
        request = api.Request(self.command, target, list(self.headers.items()), body)
        self.server.record(request)
        fault = self.server.faults.take()
        if fault is None:
            self._send_answer(self.server.api.handle(request))
            return
        getattr(self, "_fault_" + fault["fault"].replace("-", "_"))(fault, request)

    def _admin(self, path, body):
        server = self.server
        routes = {
            ("POST", "/__control"): self._control,
            ("POST", "/__reset"): self._admin_reset,
            ("GET", "/__requests"): lambda _: (200, {"requests": server.requests()}),
            ("GET", "/__store"): lambda _: (200, {"nodes": server.api.store.snapshot()}),
            ("GET", "/__faults"): lambda _: (200, {"faults": server.faults.pending()}),
        }
        handler = routes.get((self.command, path))
        if handler is None:
            known = any(p == path for _, p in routes)
            self._send_json(405 if known else 404,
                            {"error": "no admin route %s %s" % (self.command, path)})
            return
        status, obj = handler(body)
        self._send_json(status, obj)

    @staticmethod
    def _json_body(body):
        if not body.strip():
            return {}
        return json.loads(body)

    def _control(self, body):
        try:
            count, fault = faults.parse_fault(self._json_body(body))
        except (ValueError, faults.FaultError) as err:
            return 400, {"error": str(err)}
        self.server.faults.add(count, fault)
        return 200, {"faults": self.server.faults.pending()}

    def _admin_reset(self, body):
        try:
            options = self._json_body(body)
        except ValueError as err:
            return 400, {"error": str(err)}
        self.server.faults.clear()
        self.server.clear_requests()
        if isinstance(options, dict) and options.get("store"):
            self.server.api.store.clear()
        return 200, {"reset": True}

    # -- faults ----------------------------------------------------------

    def _fault_slow(self, fault, request):
        if self.server.stopping.wait(fault["seconds"]):
            self.close_connection = True
            return
        self._send_answer(self.server.api.handle(request))

    def _fault_never(self, fault, request):
        self._hold(fault["seconds"])

    def _fault_stall_body(self, fault, request):
        answer = self.server.api.handle(request)
        part = fault["bytes"] or len(answer.body) // 2
        part = max(0, min(part, len(answer.body) - 1))
        self.close_connection = True
        self.wfile.write(self._head(answer.status, answer.content_type, len(answer.body),
                                    answer.request_id, answer.headers)
                         + (b"" if self._head_only else answer.body[:part]))
        self._hold(fault["seconds"])

    def _fault_reset(self, fault, request):
        self._reset()

    def _fault_close(self, fault, request):
        self.close_connection = True

    def _fault_status(self, fault, request):
        status = fault["status"]
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Error"
        self._send(status, faults.html_status_body(status, reason), "text/html")

    def _fault_non_json_error(self, fault, request):
        self._send(500, b"Internal Server Error: the backend failed unexpectedly\n",
                   "text/plain;charset=utf-8")

    def _fault_control_characters(self, fault, request):
        request_id = api.new_request_id()
        self._send(400, faults.control_character_body(request_id), request_id=request_id,
                   headers=(faults.CONTROL_CHARACTER_HEADER,))

    def _fault_truncated_json(self, fault, request):
        answer = self.server.api.handle(request)
        self._send(200, answer.body[:max(1, len(answer.body) // 2)],
                   request_id=answer.request_id)

    def _fault_invalid_json(self, fault, request):
        request_id = api.new_request_id()
        self._send(200, faults.invalid_json_body(request_id), request_id=request_id)

    def _fault_wrong_types(self, fault, request):
        answer = self.server.api.handle(request)
        self._send(200, faults.wrong_types_body(answer.body, answer.request_id),
                   request_id=answer.request_id)

    def _fault_null(self, fault, request):
        self._send(200, b"null")

    def _fault_huge(self, fault, request):
        size = fault["bytes"]
        block = faults.garbage_block()
        self.close_connection = True
        self.wfile.write(self._head(200, api.JSON_TYPE, size))
        if self._head_only:
            return
        view = memoryview(block)
        try:
            while size > 0:
                n = min(size, len(block))
                self.wfile.write(view[:n])
                size -= n
        except _QUIET_ERRORS:
            pass

    def _fault_huge_list(self, fault, request):
        answer = self.server.api.handle(request)
        if answer.status != 200:
            self._send_answer(answer)
            return
        region = urllib.parse.parse_qs(request.raw_query).get("RegionId", ["cn-lakeside"])[0]
        count, nodes = faults.huge_list_nodes(fault["nodes"], region)
        self._send_answer(api.Api._listing_answer(
            {"TotalCount": count, "VirtualNodes": nodes}, answer.request_id))


def write_json_atomically(path, obj):
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".emulator-", dir=directory)
    try:
        with os.fdopen(fd, "w") as f:
            json.dump(obj, f, indent=1)
            f.write("\n")
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def _access_key(text):
    key_id, sep, secret = text.partition(":")
    if not sep or not key_id or not secret:
        raise argparse.ArgumentTypeError("expected ID:SECRET")
    return key_id, secret


def _region(text):
    if not _REGION.match(text):
        raise argparse.ArgumentTypeError("a region id has only letters, digits, '-' and '_'")
    return text


def parse_args(argv):
    p = argparse.ArgumentParser(description="Local HTTPS emulator of the virtual-node API.")
    p.add_argument("--state-dir", required=True,
                   help="directory for certificates and emulator.json")
    p.add_argument("--access-key", action="append", type=_access_key, required=True,
                   metavar="ID:SECRET", help="an accepted access key pair (repeatable)")
    p.add_argument("--region", action="append", type=_region,
                   help="a region served (repeatable; default cn-lakeside)")
    p.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: a free one)")
    p.add_argument("--cert-mode", choices=certs.CERT_MODES, default="valid",
                   help="serve a faulty certificate for TLS failure tests")
    p.add_argument("--store", metavar="FILE", help="load nodes from FILE and save them at stop")
    p.add_argument("--seed", type=int, default=0, metavar="N",
                   help="start with N generated nodes when the store is empty")
    p.add_argument("--ready-after", type=float, default=0.0, metavar="SECONDS",
                   help="how long a created node stays Pending (default 0)")
    p.add_argument("--log-size", type=int, default=1000,
                   help="how many API requests /__requests keeps")
    p.add_argument("--verbose", action="store_true", help="log every request on stderr")
    p.add_argument("--allow-replayed-nonces", action="store_true",
                   help="accept a signed request more than once (for benchmarks with curl)")
    return p.parse_args(argv)


def fail_usage(option, value, reason):
    """Ends the program with one line naming the option and exit status 2,
    as a usage error does."""
    print("%s: error: %s %s: %s" % (os.path.basename(sys.argv[0]) or "server.py", option, value,
                                     reason), file=sys.stderr)
    sys.exit(2)


def load_store(path, ready_after):
    """The nodes saved in path (an empty store when there is no such file).
    A file that cannot be read as a saved store, or a place where the store
    could not be saved at the end, ends the program at once."""
    nodes = store.Store(ready_after=ready_after)
    if not path:
        return nodes
    if os.path.exists(path):
        try:
            nodes.load(path)
        except (OSError, store.StoreError) as err:
            fail_usage("--store", path, err.strerror if isinstance(err, OSError) and err.strerror
                       else str(err))
    # Found now rather than when stopping, when the nodes would be lost.
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        fail_usage("--store", path, "no directory %s to save it in" % directory)
    if not os.access(directory, os.W_OK | os.X_OK):
        fail_usage("--store", path, "cannot write in %s" % directory)
    return nodes


def make_state_dir(path):
    """Makes the state directory when it is missing, and refuses one that
    another user could plant links in: the emulator writes its keys and
    certificates there by name."""
    try:
        link = os.lstat(path)
    except FileNotFoundError:
        link = None
    if link and stat.S_ISLNK(link.st_mode) and link.st_uid not in (os.geteuid(), 0):
        fail_usage("--state-dir", path, "is a symbolic link of uid %d" % link.st_uid)
    try:
        os.makedirs(path, mode=0o700, exist_ok=True)
    except OSError as err:
        fail_usage("--state-dir", path, err.strerror or str(err))
    info = os.stat(path)
    if not stat.S_ISDIR(info.st_mode):
        fail_usage("--state-dir", path, "not a directory")
    if info.st_uid != os.geteuid():
        fail_usage("--state-dir", path, "belongs to uid %d, not to this user" % info.st_uid)
    if info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        fail_usage("--state-dir", path, "others may write in it (mode %o)" % (info.st_mode & 0o7777))


def main(argv=None):
    args = parse_args(argv)
    # Read before anything is set up, so that a bad file leaves no trace.
    nodes = load_store(args.store, args.ready_after)
    regions = list(dict.fromkeys(args.region or ["cn-lakeside"]))
    state_dir = os.path.abspath(args.state_dir)
    make_state_dir(state_dir)
    info_path = os.path.join(state_dir, "emulator.json")
    if os.path.exists(info_path):
        os.remove(info_path)  # readers must never mistake an old one for ours

    ca_file, cert_file, key_file = certs.make_certificates(state_dir, regions, args.cert_mode)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)

    if args.seed > 0 and len(nodes) == 0:
        nodes.seed(args.seed, regions)
    for region in regions:
        nodes.listing(region)  # serialize once now, not in the first caller's time
    service = api.Api(nodes, dict(args.access_key), regions, allow_replay=args.allow_replayed_nonces)
    server = EmulatorServer(args.port, context, service, args.log_size, args.verbose)
    port = server.server_address[1]

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                              daemon=True)
    thread.start()

    domain = "localhost:%d" % port
    write_json_atomically(info_path, {
        "port": port,
        "domain": domain,
        "ca_file": ca_file,
        "pid": os.getpid(),
        "host": "127.0.0.1",
        "regions": regions,
        "cert_mode": args.cert_mode,
        "endpoints": {r: {"public": "tarn.%s.%s" % (r, domain),
                          "vpc": "tarn-vpc.%s.%s" % (r, domain)} for r in regions},
    })
    print("ready %d" % port, flush=True)

    while not stop.wait(0.1):
        pass
    server.stopping.set()
    server.shutdown()
    server.server_close()
    status = 0
    if args.store:
        try:
            nodes.save(args.store)
        except OSError as err:
            print("%s: error: saving the store to %s: %s" % (
                os.path.basename(sys.argv[0]) or "server.py", args.store, err.strerror or err),
                file=sys.stderr)
            status = 1
    try:
        os.remove(info_path)
    except OSError:
        pass
    return status


if __name__ == "__main__":
    try:
        sys.exit(main())
    except certs.CertError as err:
        print("emulator: %s" % err, file=sys.stderr)
        sys.exit(1)
