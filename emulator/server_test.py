"""The emulator as a real program: HTTPS, verification, faults, lifecycle."""

import base64
import datetime
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import harness
import signing
import store

KEYS = {"testid": "testsecret", "other": "othersecret"}
REGIONS = ("cn-lakeside", "cn-fjord", "AP-Upper")
KUBECONFIG = base64.b64encode(b"apiVersion: v1\nkind: Config\nclusters: []\n").decode()


class TempDirMixin:
    def make_dir(self):
        path = tempfile.mkdtemp(prefix="kelp-emulator-test-")
        self.addCleanup(shutil.rmtree, path, True)
        return path


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kelp-emulator-test-")
        cls.emu = harness.EmulatorProcess(cls.dir, KEYS, REGIONS).start()

    @classmethod
    def tearDownClass(cls):
        cls.emu.stop()
        shutil.rmtree(cls.dir, True)

    def setUp(self):
        self.client = self.emu.client("testid")
        status, _ = self.client.admin("POST", "/__reset", {"store": True})
        self.assertEqual(status, 200)

    def fault(self, **spec):
        status, body = self.client.admin("POST", "/__control", spec)
        self.assertEqual(status, 200, body)

    def test_start_file(self):
        info = self.emu.info
        self.assertEqual(info["port"], self.emu.port)
        self.assertEqual(info["domain"], "localhost:%d" % self.emu.port)
        self.assertEqual(info["pid"], self.emu.proc.pid)
        self.assertTrue(os.path.isabs(info["ca_file"]) and os.path.isfile(info["ca_file"]))

    def test_round_trip(self):
        c = self.client
        status, body = c.call_json("CreateVirtualNode", {
            "Name": "edge-1", "VSwitchId": "vsw-a,vsw-b", "SecurityGroupId": "sg-1",
            "KubeConfig": KUBECONFIG, "TlsBootstrapEnabled": "false",
            "Taint.1.Key": "virtual-kubelet.io/provider", "Taint.1.Value": "tarn",
            "Taint.1.Effect": "NoSchedule", "Tag.1.Key": "env", "Tag.1.Value": "a b&c"})
        self.assertEqual((status, list(body)), (200, ["RequestId", "VirtualNodeId"]), body)
        node_id = body["VirtualNodeId"]

        ids = json.dumps([node_id])
        status, body = c.call_json("DescribeVirtualNodes", {"VirtualNodeIds": ids})
        self.assertEqual((status, body["TotalCount"]), (200, 1), body)
        kelp = body["VirtualNodes"][0]
        self.assertEqual((kelp["VirtualNodeName"], kelp["VSwitchIds"], kelp["Tags"]),
                         ("edge-1", ["vsw-a", "vsw-b"], [{"Key": "env", "Value": "a b&c"}]))

        # The vpc endpoint serves the same region.
        vpc = self.emu.client("testid", network="vpc")
        status, body = vpc.call_json("UpdateVirtualNode", {"VirtualNodeId": node_id,
                                                           "Name": "edge-2"})
        self.assertEqual((status, list(body)), (200, ["RequestId"]), body)
        status, body = c.call_json("DescribeVirtualNodes", {"Status": "Running"})
        self.assertEqual([k["VirtualNodeName"] for k in body["VirtualNodes"]], ["edge-2"])

        status, body = c.call_json("DeleteVirtualNode", {"VirtualNodeId": node_id})
        self.assertEqual(status, 200, body)
        status, body = c.call_json("DescribeVirtualNodes", {"VirtualNodeIds": ids})
        self.assertEqual((body["TotalCount"], body["VirtualNodes"]), (0, []))
        status, body = c.call_json("DeleteVirtualNode", {"VirtualNodeId": node_id})
        self.assertEqual((status, body["Code"]), (404, "InvalidVirtualNodeId.NotFound"))

    def test_kubeconfig_far_beyond_usual_request_line_limits(self):
        kubeconfig = base64.b64encode(os.urandom(300 * 1024)).decode()  # ~1 MB encoded
        status, body = self.client.call_json("CreateVirtualNode", {
            "VSwitchId": "vsw-1", "SecurityGroupId": "sg-1", "KubeConfig": kubeconfig,
            "TlsBootstrapEnabled": "false"})
        self.assertEqual(status, 200, body)
        status, nodes = self.client.admin("GET", "/__store")
        self.assertEqual(nodes["nodes"][0]["spec"]["KubeConfig"], kubeconfig)

    def test_sign_tool_url_is_accepted(self):
        out = subprocess.run(
            [sys.executable, os.path.join(os.path.dirname(harness.SERVER), "sign.py"),
             "--state-dir", self.dir, "--region", "cn-fjord", "--network", "vpc",
             "--key", "other:othersecret", "--action", "DescribeVirtualNodes",
             "--param", "Status=Running", "--param", "VirtualNodeIds=[]"],
            check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
        url = urllib.parse.urlsplit(out)
        self.assertEqual((url.scheme, url.netloc),
                         ("https", "tarn-vpc.cn-fjord.localhost:%d" % self.emu.port))
        status, _, raw = self.client.request("POST", url.path + "?" + url.query,
                                             host=url.hostname)
        self.assertEqual(status, 200, raw)
        self.assertEqual(json.loads(raw)["TotalCount"], 0)
        _, log = self.client.admin("GET", "/__requests")
        query = urllib.parse.parse_qs(log["requests"][-1]["query"])
        self.assertEqual((query["Status"], query["RegionId"], query["AccessKeyId"]),
                         (["Running"], ["cn-fjord"], ["other"]))

    def test_rejections(self):
        stale = signing.format_timestamp(signing.utc_now() - datetime.timedelta(minutes=20))
        replayed = signing.new_nonce()
        self.assertEqual(self.client.call("DescribeVirtualNodes", nonce=replayed)[0], 200)
        cases = [
            ("bad signature", self.emu.client("testid", "wrong"), {}, 400,
             "SignatureDoesNotMatch"),
            ("replayed nonce", self.client, {"nonce": replayed}, 400, "SignatureNonceUsed"),
            ("stale timestamp", self.client, {"timestamp": stale}, 400,
             "InvalidTimeStamp.Expired"),
            ("unknown key", self.emu.client("nobody", "x"), {}, 404,
             "InvalidAccessKeyId.NotFound"),
        ]
        for name, client, kwargs, status, code in cases:
            with self.subTest(name):
                query = client.signed_query("DescribeVirtualNodes", {"Status": "a b"}, **kwargs)
                got, headers, raw = client.request("POST", "/?" + signing.form_encode(query))
                body = json.loads(raw)
                self.assertEqual((got, body["Code"]), (status, code), body)
                self.assertEqual(dict(headers)["x-cvd-request-id"], body["RequestId"])
                if code == "SignatureDoesNotMatch":
                    unsigned = {k: v for k, v in query.items() if k != "Signature"}
                    self.assertTrue(body["Message"].endswith(
                        "server string to sign is:" + signing.string_to_sign("POST", unsigned)))

    def test_path_is_checked_as_sent(self):
        # The standard handler would read "//" as "/", and a URL parser
        # "//x/" as host "x" and path "/"; the emulator must do neither.
        for path in ("//", "//x/", "//__requests"):
            with self.subTest(path):
                self.client.admin("POST", "/__reset")
                query = self.client.signed_query("DescribeVirtualNodes")
                got, _, raw = self.client.request("POST", path + "?" + signing.form_encode(query))
                body = json.loads(raw)
                self.assertEqual((got, body["Code"]), (404, "InvalidURL.NotFound"))
                self.assertIn('"%s"' % path, body["Message"])
                _, log = self.client.admin("GET", "/__requests")
                self.assertEqual([r["path"] for r in log["requests"]], [path])

    def test_methods_other_than_get_and_post_get_the_json_error(self):
        query = "/?" + signing.form_encode(self.client.signed_query("DescribeVirtualNodes"))
        conn = harness.LoopbackHTTPSConnection(self.client.host, self.emu.port,
                                               context=self.client.context, timeout=5)
        self.addCleanup(conn.close)
        # One connection for all: an answer to HEAD that carried a body would
        # be read as the answer to the next request.
        for method in ("HEAD", "OPTIONS", "PUT", "DELETE", "BREW", "HEAD"):
            with self.subTest(method):
                conn.request(method, query)
                resp = conn.getresponse()
                raw = resp.read()
                self.assertEqual(resp.status, 405)
                self.assertEqual(resp.getheader("Allow"), "GET, POST")
                self.assertTrue(resp.getheader("Content-Type").startswith("application/json"))
                if method == "HEAD":
                    self.assertEqual(raw, b"")
                    self.assertGreater(int(resp.getheader("Content-Length")), 0)
                else:
                    body = json.loads(raw)
                    self.assertEqual(body["Code"], "UnsupportedHTTPMethod")
                    self.assertEqual(resp.getheader("x-cvd-request-id"), body["RequestId"])
        conn.request("POST", "/?" + signing.form_encode(
            self.client.signed_query("DescribeVirtualNodes")))
        self.assertEqual(conn.getresponse().status, 200)

    def test_region_with_capital_letters(self):
        for network in ("", "vpc"):
            with self.subTest(network=network):
                client = self.emu.client("testid", region="AP-Upper", network=network)
                status, body = client.call_json("DescribeVirtualNodes")
                self.assertEqual(status, 200, body)

    def test_request_log_keeps_requests_as_sent(self):
        query = self.client.signed_query("DescribeVirtualNodes", {"Status": "Running"})
        target = "/?" + signing.form_encode(query)
        headers = {"x-sdk-client": "cpp/1.0.0", "Content-Type": "application/x-www-form-urlencoded",
                   "Accept-Encoding": "identity", "x-cvd-action": "DescribeVirtualNodes"}
        status, _, _ = self.client.request("POST", target, headers=headers)
        self.assertEqual(status, 200)
        for host in ("localhost", "whatever.example", "tarn.cn-fjord.localhost:1"):
            with self.subTest(admin_host=host):
                status, _, raw = self.client.request("GET", "/__requests",
                                                     headers={"Host": host})
                self.assertEqual(status, 200)
        entries = json.loads(raw)["requests"]
        self.assertEqual(len(entries), 1)  # admin calls are not recorded
        entry = entries[0]
        self.assertEqual((entry["method"], entry["path"], entry["query"], entry["body"]),
                         ("POST", "/", target[2:], ""))
        names = [name for name, _ in entry["headers"]]
        self.assertEqual([n for n in names if n in headers], list(headers))
        self.assertEqual(dict(entry["headers"])["Host"],
                         "tarn.cn-lakeside.localhost:%d" % self.emu.port)

    def exchange(self, timeout=5.0):
        """One signed listing call; returns (status, headers, body) or the
        exception it raised."""
        query = self.client.signed_query("DescribeVirtualNodes")
        try:
            return self.client.request("POST", "/?" + signing.form_encode(query),
                                       timeout=timeout)
        except Exception as err:  # the outcome under test
            return err

    def raw_exchange(self, timeout=5.0):
        """One signed listing call on a connection that asks to be closed
        after the answer; returns (bytes received, how the connection ended)."""
        query = self.client.signed_query("DescribeVirtualNodes")
        request = ("POST /?%s HTTP/1.1\r\nHost: %s\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n" % (signing.form_encode(query), self.client.host))
        return harness.tls_exchange(self.emu.port, self.client.host, self.client.context,
                                    request.encode(), timeout)

    def test_bad_body_lengths_are_answered(self):
        cases = [
            ("not a number", b"ten", b"400"),
            ("a digit that is not ASCII", b"\xb2", b"400"),
            ("beyond the largest body", b"99999999999", b"413"),
        ]
        for name, length, status in cases:
            with self.subTest(name):
                query = self.client.signed_query("DescribeVirtualNodes")
                request = (b"POST /?%s HTTP/1.1\r\nHost: %s\r\nContent-Length: %s\r\n\r\n" % (
                    signing.form_encode(query).encode(), self.client.host.encode(), length))
                received, _ = harness.tls_exchange(self.emu.port, self.client.host,
                                                   self.client.context, request)
                self.assertTrue(received.startswith(b"HTTP/1.1 " + status), received[:80])

    def test_faults(self):
        def not_json(body):
            with self.assertRaises(ValueError):
                json.loads(body)

        def answer(status, content_type=None):
            def check(outcome):
                self.assertIsInstance(outcome, tuple, outcome)
                self.assertEqual(outcome[0], status)
                if content_type:
                    self.assertTrue(dict(outcome[1])["Content-Type"].startswith(content_type))
            return check

        def fails_with(kind):
            return lambda outcome: self.assertIsInstance(outcome, kind, outcome)

        def wrong_types(outcome):
            body = json.loads(outcome[2])
            self.assertIsInstance(body["TotalCount"], str)
            counts = [e["Count"] for n in body["VirtualNodes"] for e in n["Events"]]
            self.assertTrue(counts and all(c == "x" for c in counts))

        def huge_list(outcome):
            body = json.loads(outcome[2])
            self.assertEqual((body["TotalCount"], len(body["VirtualNodes"])), (3000, 3000))
            self.assertEqual(tuple(body["VirtualNodes"][-1]), store.KELP_KEYS)

        def ends(how):
            return lambda o: self.assertEqual(o, (b"", how))

        cases = [
            ({"fault": "never"}, 0.5, [fails_with(TimeoutError)]),
            # The connection ends with nothing said: a reset is a TCP RST,
            # a close a plain FIN.
            ({"fault": "reset"}, "raw", [ends("reset")]),
            ({"fault": "close"}, "raw", [ends("eof")]),
            ({"fault": "status", "status": 503}, 5,
             [answer(503, "text/html"), lambda o: self.assertIn(b"503", o[2])]),
            ({"fault": "non-json-error"}, 5,
             [answer(500, "text/plain"), lambda o: not_json(o[2])]),
            ({"fault": "truncated-json"}, 5,
             [answer(200, "application/json"), lambda o: not_json(o[2]),
              lambda o: self.assertTrue(o[2].startswith(b'{"TotalCount":'))]),
            ({"fault": "invalid-json"}, 5, [answer(200), lambda o: not_json(o[2])]),
            ({"fault": "wrong-types"}, 5, [answer(200), wrong_types]),
            ({"fault": "null"}, 5, [answer(200), lambda o: self.assertEqual(o[2], b"null")]),
            ({"fault": "huge"}, 10,
             [answer(200), lambda o: self.assertEqual(len(o[2]), 20 * 1024 * 1024),
              lambda o: not_json(o[2])]),
            ({"fault": "huge-list", "nodes": 3000}, 10, [answer(200), huge_list]),
        ]
        for spec, timeout, checks in cases:
            with self.subTest(spec["fault"]):
                self.fault(**spec)
                outcome = self.raw_exchange() if timeout == "raw" else self.exchange(timeout)
                for check in checks:
                    check(outcome)
                # The fault was for one request only.
                self.assertEqual(self.exchange()[0], 200)

    def test_slow_and_stalled_answers(self):
        self.fault(fault="slow", seconds=0.3)
        start = time.monotonic()
        outcome = self.exchange()
        self.assertGreaterEqual(time.monotonic() - start, 0.3)
        self.assertEqual(outcome[0], 200)

        self.fault(fault="stall-body", bytes=10)
        query = self.client.signed_query("DescribeVirtualNodes")
        conn = harness.LoopbackHTTPSConnection(self.client.host, self.emu.port,
                                               context=self.client.context, timeout=0.5)
        self.addCleanup(conn.close)
        conn.request("POST", "/?" + signing.form_encode(query))
        resp = conn.getresponse()
        self.assertEqual(resp.status, 200)
        self.assertGreater(int(resp.getheader("Content-Length")), 10)
        with self.assertRaises(TimeoutError):
            resp.read()

    def test_fault_count_queue_and_reset(self):
        self.fault(fault="null", count=2)
        self.fault(fault="status", status=502)
        outcomes = [self.exchange() for _ in range(4)]
        self.assertEqual([(o[0], o[2] == b"null") for o in outcomes],
                         [(200, True), (200, True), (502, False), (200, False)])
        self.fault(fault="null", count=5)
        status, _ = self.client.admin("POST", "/__reset")
        self.assertEqual(status, 200)
        self.assertNotEqual(self.exchange()[2], b"null")

    def test_control_rejects_bad_requests(self):
        cases = [
            ("unknown fault", {"fault": "explode"}),
            ("zero count", {"fault": "null", "count": 0}),
            ("count as text", {"fault": "null", "count": "2"}),
            ("unknown option", {"fault": "slow", "sconds": 1}),
            ("negative seconds", {"fault": "slow", "seconds": -1}),
            ("status out of range", {"fault": "status", "status": 42}),
            ("not an object", ["null"]),
        ]
        for name, spec in cases:
            with self.subTest(name):
                status, body = self.client.admin("POST", "/__control", spec)
                self.assertEqual(status, 400)
                self.assertIn("error", body)
        status, body = self.client.admin("GET", "/__faults")
        self.assertEqual(body["faults"], [])


class LifecycleTest(TempDirMixin, unittest.TestCase):
    def test_store_is_seeded_once_saved_at_stop_and_loaded_at_start(self):
        state = self.make_dir()
        saved = os.path.join(state, "nodes.json")
        args = ["--store", saved, "--seed", "3"]
        emu = harness.EmulatorProcess(state, KEYS, args=args).start()
        try:
            client = emu.client("testid")
            status, body = client.call_json("CreateVirtualNode", {
                "VSwitchId": "vsw-1", "SecurityGroupId": "sg-1", "KubeConfig": KUBECONFIG,
                "TlsBootstrapEnabled": "true"})
            self.assertEqual(status, 200, body)
            node_id = body["VirtualNodeId"]
        finally:
            self.assertEqual(emu.stop(), 0)
        self.assertFalse(os.path.exists(os.path.join(state, "emulator.json")))
        with open(saved) as f:
            self.assertEqual(len(json.load(f)["nodes"]), 4)

        with harness.EmulatorProcess(state, KEYS, args=args) as emu:
            status, body = emu.client("testid").call_json("DescribeVirtualNodes")
        self.assertEqual(body["TotalCount"], 4)  # not seeded again
        self.assertIn(node_id, [k["VirtualNodeId"] for k in body["VirtualNodes"]])

    def test_damaged_store_file_is_one_line_and_status_2(self):
        node = {"kelp": dict.fromkeys(store.KELP_KEYS, ""), "spec": {}}
        node["kelp"].update(VirtualNodeId="vnd-1", VSwitchIds=[], Events=[], Tags=[])
        no_id = json.loads(json.dumps(node))
        del no_id["kelp"]["VirtualNodeId"]
        no_status = json.loads(json.dumps(node))
        del no_status["kelp"]["Status"]
        cases = [
            ("not JSON", b"{nodes: []", "not a JSON text"),
            ("not UTF-8", b'{"nodes": [], "x": "\xff"}', "not a JSON text"),
            ("an array", b"[]", "not a saved store"),
            ("nodes not an array", b'{"nodes": {}}', "not a saved store"),
            ("node without kelp", json.dumps({"nodes": [{"spec": {}}]}).encode(), "node 1"),
            ("record without id", json.dumps({"nodes": [node, no_id]}).encode(),
             "node 2: no VirtualNodeId"),
            ("record without status", json.dumps({"nodes": [no_status]}).encode(),
             "node 1 (vnd-1): no Status"),
            ("id twice", json.dumps({"nodes": [node, node]}).encode(), "appears twice"),
            ("pending time as text", json.dumps({"nodes": [node], "pending": {"vnd-1": "soon"}}).encode(),
             '"pending"'),
        ]
        state = self.make_dir()
        path = os.path.join(state, "nodes.json")
        for name, content, reason in cases:
            with self.subTest(name):
                with open(path, "wb") as f:
                    f.write(content)
                proc = subprocess.run(
                    [sys.executable, harness.SERVER, "--state-dir", state, "--access-key", "a:b",
                     "--store", path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, text=True, timeout=30)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stdout, "")
                self.assertEqual(proc.stderr.count("\n"), 1, proc.stderr)
                self.assertTrue(proc.stderr.startswith("server.py: error: --store %s: " % path),
                                proc.stderr)
                self.assertIn(reason, proc.stderr)
                self.assertFalse(os.path.exists(os.path.join(state, "emulator.json")))
        # The file is left as it was, for the user to mend.
        with open(path, "rb") as f:
            self.assertEqual(f.read(), cases[-1][1])

    def test_a_store_that_cannot_be_saved_still_ends_cleanly(self):
        state = self.make_dir()
        place = os.path.join(self.make_dir(), "gone")
        os.mkdir(place)
        emu = harness.EmulatorProcess(state, KEYS, args=["--store", os.path.join(place, "s.json")])
        emu.start()
        shutil.rmtree(place)
        self.assertEqual(emu.stop(), 1)
        self.assertFalse(os.path.exists(os.path.join(state, "emulator.json")))

    def test_unusable_places_are_refused_at_start(self):
        parent = self.make_dir()
        shared = os.path.join(parent, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        cases = [
            ("store in a missing directory", ["--state-dir", os.path.join(parent, "state"),
                                              "--store", os.path.join(parent, "nodir", "s.json")],
             "--store %s: no directory" % os.path.join(parent, "nodir", "s.json")),
            ("state directory others may write in", ["--state-dir", shared],
             "--state-dir %s: others may write in it (mode 777)" % shared),
        ]
        if os.geteuid() == 0:
            foreign = os.path.join(parent, "foreign")
            os.mkdir(foreign, 0o700)
            os.chown(foreign, 65534, 65534)
            planted = os.path.join(parent, "planted")
            os.symlink(os.path.join(parent, "state"), planted)
            os.chown(planted, 65534, 65534, follow_symlinks=False)
            cases += [
                ("state directory of another user", ["--state-dir", foreign],
                 "--state-dir %s: belongs to uid 65534" % foreign),
                ("state directory reached by a link of another user", ["--state-dir", planted],
                 "--state-dir %s: is a symbolic link of uid 65534" % planted),
            ]
        for name, args, reason in cases:
            with self.subTest(name):
                proc = subprocess.run(
                    [sys.executable, harness.SERVER, "--access-key", "a:b"] + args,
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    text=True, timeout=30)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stdout, "")
                self.assertTrue(proc.stderr.startswith("server.py: error: " + reason), proc.stderr)
                self.assertEqual(proc.stderr.count("\n"), 1, proc.stderr)
        self.assertEqual(sorted(os.listdir(shared)), [], "nothing written in a refused directory")

    def test_faulty_certificates_fail_verification(self):
        cases = [
            ("expired", "certificate has expired"),
            ("wrong-host", "Hostname mismatch"),
            ("untrusted", "unable to get local issuer certificate"),
        ]
        state = self.make_dir()  # one authority for all modes, as across restarts
        for mode, reason in cases:
            with self.subTest(mode):
                with harness.EmulatorProcess(state, KEYS,
                                             args=["--cert-mode", mode]) as emu:
                    client = emu.client("testid")
                    with self.assertRaises(ssl.SSLCertVerificationError) as caught:
                        client.call("DescribeVirtualNodes")
                    self.assertIn(reason, caught.exception.verify_message)
                    # Without verification the same server answers.
                    client.context = ssl._create_unverified_context()
                    self.assertEqual(client.call("DescribeVirtualNodes")[0], 200)


if __name__ == "__main__":
    unittest.main()
