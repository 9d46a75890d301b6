#!/usr/bin/env python3
"""A stand-in for the cloud API over HTTPS, for the client library's tests.

Started by the tests on a free 127.0.0.1 port; prints "PORT <n>" once it
listens. Every request is appended to the log file as one JSON line (method,
raw path, headers in the order received, body) before it is answered. What
the answer is depends on the request's "Action" query parameter:

  Echo                  200, body {"RequestId": ..., "Action": ...}
  Status                the status named by the "Code" parameter, with a JSON
                        error body, or a plain text body when "Plain" is set
  FailTimes             503 until the tag (parameter "Tag") has been seen
                        "Times" times, then 200
  Slow                  waits "DelayMs" milliseconds, then 200
  Close                 closes the connection without answering
  Truncated             announces 1000 body bytes, sends 10, closes
  Huge                  200 with a body of "Size" bytes
  Body                  200 with the body given in parameter "Text"
  DescribeEndpoints     a location-service answer naming "Endpoint"
"""

import argparse
import json
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG_LOCK = threading.Lock()
COUNTS = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Without this, Nagle's algorithm and delayed ACKs add ~40 ms per answer.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, format, *args):
        pass

    def _record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.raw_items()],
            "body": body.decode("latin-1"),
        }
        with LOG_LOCK, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def _send(self, status, body, content_type="application/json", extra=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self._record(body)
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True)
        param = lambda name, default="": query.get(name, [default])[0]
        action = param("Action")
        request_id = "req-%d" % int(time.time() * 1000)

        if action == "Status":
            code = int(param("Code", "500"))
            if param("Plain"):
                self._send(code, param("Message", "Service Unavailable"), "text/plain")
            else:
                self._send(code, json.dumps({
                    "RequestId": "req-error-1", "HostId": "tarn.r1.localhost",
                    "Code": param("ErrorCode", "Some.Error"), "Recommend": "https://help.example/some-error",
                    "Message": param("Message", "something went wrong")}),
                    extra=[("X-Acs-Request-Id", "req-error-1")])
        elif action == "FailTimes":
            tag = param("Tag")
            with LOG_LOCK:
                COUNTS[tag] = COUNTS.get(tag, 0) + 1
                seen = COUNTS[tag]
            if seen <= int(param("Times", "1")):
                self._send(503, json.dumps({"Code": "ServiceUnavailable", "Message": "try later"}))
            else:
                self._send(200, json.dumps({"RequestId": request_id, "Attempt": seen}))
        elif action == "Slow":
            time.sleep(int(param("DelayMs", "1000")) / 1000.0)
            self._send(200, json.dumps({"RequestId": request_id}))
        elif action == "Close":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif action == "Truncated":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{"Request')
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif action == "Huge":
            size = int(param("Size", "1048576"))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"x" * 65536
            try:
                while size > 0:
                    n = min(size, len(chunk))
                    self.wfile.write(chunk[:n])
                    size -= n
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            self.close_connection = True
        elif action == "Body":
            self._send(200, param("Text"))
        elif action == "DescribeEndpoints":
            self._send(200, json.dumps({
                "RequestId": request_id, "Success": True,
                "Endpoints": {"Endpoint": [{"Endpoint": param("Endpoint", "located.example"),
                                            "Id": param("Id"), "Type": param("Type")}]}}))
        else:
            self._send(200, json.dumps({"RequestId": request_id, "Action": action}))

    do_GET = _handle
    do_POST = _handle
    do_PUT = _handle
    do_DELETE = _handle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = args.log
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
