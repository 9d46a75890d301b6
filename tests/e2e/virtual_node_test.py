"""The virtual-node commands end to end: the built kelpctl against the API
emulator over real HTTPS, with the emulator checking every signature."""

import base64
import json
import os
import random
import re
import unittest
import urllib.parse

from kelpctl_run import KEY_ID, KEY_SECRET, REGION, EmulatorCase, context_yaml

KUBECONFIG_TEXT = "apiVersion: v1\nkind: Config\nusers:\n- name: kelp\n  user:\n    token: abcdef.0123456789abcdef\n"
TAINTS = ("  taints:\n  - key: virtual-kubelet.io/provider\n    value: corvid\n    effect: NoSchedule\n"
          "  - key: dedicated\n    effect: NoExecute\n"
          "  tags:\n  - key: team\n    value: platform & tools\n")


def query_of(request):
    return dict(urllib.parse.parse_qsl(request["query"], keep_blank_values=True))


class VirtualNodeTest(EmulatorCase):
    context_extra = TAINTS
    kubeconfig_text = KUBECONFIG_TEXT

    def create(self, *args):
        result = self.kelpctl("create", *args)
        self.assertEqual(result.code, 0, result)
        return json.loads(result.out)["VirtualNodeId"]

    def api_requests(self, action):
        return [r for r in self.emulator.requests() if query_of(r).get("Action") == action]

    def test_create_sends_the_context_and_the_kubeconfig(self):
        node_id = self.create("--cluster-dns", "10.0.0.10", "--cluster-domain", "cluster.local")
        self.assertTrue(node_id.startswith("vnd-"))
        [sent] = self.api_requests("CreateVirtualNode")
        self.assertEqual(sent["method"], "POST")
        query = query_of(sent)
        self.assertEqual(base64.b64decode(query["KubeConfig"]).decode(), KUBECONFIG_TEXT)
        expected = {
            "Name": "e2e-node", "VSwitchId": "vsw-e2e-1,vsw-e2e-2", "SecurityGroupId": "sg-e2e",
            "ResourceGroupId": "rg-e2e", "ClusterDNS": "10.0.0.10", "ClusterDomain": "cluster.local",
            "TlsBootstrapEnabled": "false", "RegionId": REGION, "Version": "2018-08-08",
            "Taint.1.Key": "virtual-kubelet.io/provider", "Taint.1.Value": "corvid", "Taint.1.Effect": "NoSchedule",
            "Taint.2.Key": "dedicated", "Taint.2.Value": "", "Taint.2.Effect": "NoExecute",
            "Tag.1.Key": "team", "Tag.1.Value": "platform & tools",
        }
        for key, value in expected.items():
            self.assertEqual(query.get(key), value, key)
        self.assertNotIn("CustomResources", query)
        self.assertNotIn("Tag.2.Key", query)
        self.create("--bootstrap")
        self.assertEqual(query_of(self.api_requests("CreateVirtualNode")[-1])["TlsBootstrapEnabled"], "true")

    def test_update_sends_what_was_typed(self):
        node_id = self.create()
        always = {"VirtualNodeId": node_id, "Name": "e2e-node", "ResourceGroupId": "rg-e2e"}
        never = ["KubeConfig", "TlsBootstrapEnabled", "Taint.1.Key", "Tag.1.Key"]
        cases = [
            # Each option alone is something to change; the file's vSwitch
            # and security group never are.
            (["--vswitch-id", "vsw-new"], {"VSwitchId": "vsw-new"}, ["SecurityGroupId"]),
            (["--security-group-id", "sg-new"], {"SecurityGroupId": "sg-new"}, ["VSwitchId"]),
            (["--cluster-domain", "corp.local"], {"ClusterDomain": "corp.local"}, ["VSwitchId", "SecurityGroupId"]),
            (["--custom-resources", "gpu=1&fpga"], {"CustomResources": "gpu=1&fpga"}, ["VSwitchId", "ClusterDNS"]),
            (["--kelp-name", "renamed", "--vswitch-id", "a,b"], {"Name": "renamed", "VSwitchId": "a,b"}, []),
        ]
        for args, sent, absent in cases:
            with self.subTest(args=args):
                result = self.kelpctl("update", node_id, *args)
                self.assertEqual(result.code, 0, result)
                query = query_of(self.api_requests("UpdateVirtualNode")[-1])
                for key, value in dict(always, **sent).items():
                    self.assertEqual(query.get(key), value, key)
                for key in never + absent:
                    self.assertNotIn(key, query)

    def test_create_options_win_over_the_context(self):
        self.create("--vswitch-id", "vsw-flag", "--security-group-id", "sg-flag", "--resource-group-id", "rg-flag",
                    "--kelp-name", "flag-node", "--custom-resources", "gpu=2")
        query = query_of(self.api_requests("CreateVirtualNode")[-1])
        for key, value in {"VSwitchId": "vsw-flag", "SecurityGroupId": "sg-flag", "ResourceGroupId": "rg-flag",
                           "Name": "flag-node", "CustomResources": "gpu=2"}.items():
            self.assertEqual(query.get(key), value, key)

    def test_large_kubeconfigs(self):
        # Random bytes make a Base64 text with "+" and "/", which the query
        # escapes: the URL grows to about 1.42 times the file.
        # libcurl sends no request head over 1 MiB; a smaller head that
        # needs more than one write must still go out whole.
        path = os.path.join(self.home.home, "node-kubeconfig")
        for size, sent in ((300_000, True), (730_000, True), (745_000, False)):
            with self.subTest(size=size):
                content = random.Random(size).randbytes(size)
                with open(path, "wb") as f:
                    f.write(content)
                before = len(self.api_requests("CreateVirtualNode"))
                result = self.kelpctl("create")
                if sent:
                    self.assertEqual(result.code, 0, result)
                    query = query_of(self.api_requests("CreateVirtualNode")[-1])
                    self.assertEqual(base64.b64decode(query["KubeConfig"]), content)
                else:
                    self.assertEqual(result.code, 255, result)
                    self.assertRegex(result.err, r"^POST https://tarn\.%s\.localhost:\d+: the request URL of \d+ "
                                                 r"bytes is longer than the HTTP library accepts\n$" % REGION)
                    self.assertEqual(len(self.api_requests("CreateVirtualNode")), before)
        # A file far beyond what a request carries is refused unread.
        with open(path, "wb") as f:
            f.truncate(9 << 20)
        result = self.kelpctl("create")
        self.assertEqual((result.code, result.err), (255, "read %s: file too large\n" % path))

    def test_list_formats(self):
        node_id = self.create()
        result = self.kelpctl("list")
        self.assertEqual(result.code, 0, result)
        lines = result.out.splitlines()
        self.assertRegex(lines[0], r"^KELP ID {4,}KELP NAME {4,}CREATED {4,}STATUS$")
        self.assertEqual(len(lines), 2, result.out)
        self.assertRegex(lines[1], r"^%s {4,}e2e-node {4,}(Less than a second|1 second|\d+ seconds) ago {4,}\w+$" % node_id)

        wide = self.kelpctl("list", "-o", "wide")
        self.assertEqual(wide.code, 0, wide)
        self.assertRegex(wide.out.splitlines()[0],
                         r"^KELP ID +KELP NAME +CREATED +STATUS +IP +RG ID +VPC ID +SG ID +VSW ID    $")

        as_json = self.kelpctl("list", "-o", "json")
        nodes = json.loads(as_json.out)
        self.assertEqual([n["VirtualNodeId"] for n in nodes], [node_id])
        self.assertEqual(list(nodes[0].keys())[:3], ["VirtualNodeId", "VirtualNodeName", "RegionId"])
        self.assertIn("Memeory", nodes[0])

        raw = self.kelpctl("list", "-o", "raw")
        self.assertEqual(json.loads(raw.out)["VirtualNodes"][0]["VirtualNodeId"], node_id)
        self.assertTrue(raw.out.endswith("}\n"))

        # With the debug channel on, the answer's body is printed whole on
        # the line after the answer's debug lines, and the output follows it.
        for args in ([], ["-o", "raw"], ["-o", "json"]):
            with self.subTest(debug=args):
                debug = self.kelpctl("list", *args, env={"DEBUG": "sdk"})
                self.assertEqual(debug.code, 0, debug)
                body, output = debug.out.rsplit("\n<\n", 1)[1].split("\n", 1)
                self.assertEqual(json.loads(body)["VirtualNodes"][0]["VirtualNodeId"], node_id)
                if args == ["-o", "raw"]:
                    self.assertEqual(output, body + "\n")
                elif args == ["-o", "json"]:
                    self.assertEqual(json.loads(output), nodes)
                else:
                    self.assertRegex(output.splitlines()[0], r"^KELP ID {4,}KELP NAME {4,}CREATED {4,}STATUS$")
                    self.assertTrue(output.splitlines()[1].startswith(node_id + " "), output)

        self.assertEqual(self.kelpctl("list", "--status", "Nope").out.count("\n"), 1)
        self.assertEqual(query_of(self.api_requests("DescribeVirtualNodes")[-1])["Status"], "Nope")

    def test_calls_carry_the_client_headers(self):
        self.create()
        result = self.kelpctl("list")
        self.assertEqual(result.code, 0, result)
        [creation] = self.api_requests("CreateVirtualNode")
        [listing] = self.api_requests("DescribeVirtualNodes")
        self.assertNotIn("Status", query_of(listing), "a list without --status filters nothing")
        for sent in (creation, listing):
            query = query_of(sent)
            with self.subTest(query["Action"]):
                self.assertTrue(sent.get("headers"), "the emulator's log records no headers")
                names = [name for name, _ in sent["headers"]]
                self.assertEqual(len({n.lower() for n in names}), len(names), names)
                headers = dict(sent["headers"])
                # The client's own headers, names as written, plus the two the
                # HTTP layer adds; nothing else.
                self.assertEqual(sorted(headers), sorted([
                    "x-sdk-client", "x-sdk-invoke-type", "Accept-Encoding", "x-cvd-version", "x-cvd-action",
                    "x-sdk-core-version", "Content-Type", "User-Agent", "Host", "Content-Length"]))
                self.assertEqual(
                    {name: headers[name] for name in ("x-sdk-invoke-type", "Accept-Encoding", "x-cvd-version",
                                                      "x-cvd-action", "x-sdk-core-version", "Content-Type")},
                    {"x-sdk-invoke-type": "common", "Accept-Encoding": "identity", "x-cvd-version": query["Version"],
                     "x-cvd-action": query["Action"], "x-sdk-core-version": "0.0.1",
                     "Content-Type": "application/x-www-form-urlencoded"})
                client = re.fullmatch(r"([a-z]+)/1\.0\.0", headers["x-sdk-client"])
                self.assertTrue(client, headers["x-sdk-client"])
                agent = re.fullmatch(r"CorvidCloud \(([a-z0-9_]+); ([a-z0-9_]+)\) ([a-z]+)/(\d[\w.+-]*) Core/0\.0\.1",
                                     headers["User-Agent"])
                self.assertTrue(agent, headers["User-Agent"])
                self.assertEqual(agent.group(3), client.group(1), "both name the client's language")
                self.assertEqual(headers["Host"], "tarn.%s.%s" % (REGION, self.emulator.env["KELPCTL_SERVICE_DOMAIN"]))
                self.assertEqual((sent["method"], headers["Content-Length"], sent["body"]), ("POST", "0", ""))

    def test_describe_update_delete(self):
        node_id = self.create()
        result = self.kelpctl("describe", node_id)
        self.assertEqual(result.code, 0, result)
        self.assertTrue(result.out.startswith("KelpId: %s\nKelpName: e2e-node\nClusterId: " % node_id), result.out)
        self.assertIn("\nRegionId : %s\n" % REGION, result.out)
        self.assertIn("\nVSwitchId: vsw-e2e-1,vsw-e2e-2\n", result.out)
        self.assertIn("\nTags:\n  Key", result.out)
        self.assertIn("platform & tools", result.out)
        self.assertEqual(query_of(self.api_requests("DescribeVirtualNodes")[-1])["VirtualNodeIds"], '["%s"]' % node_id)

        raw = self.kelpctl("describe", node_id, "-o", "raw")
        self.assertEqual(json.loads(raw.out)["VirtualNodes"][0]["VirtualNodeId"], node_id)
        self.assertEqual(self.kelpctl("describe", node_id, "-o", "wide").err, "not support output format wide\n")
        missing = self.kelpctl("describe", "vnd-missing")
        self.assertEqual((missing.code, missing.err), (255, "not found kelp vnd-missing\n"))

        update = self.kelpctl("update", node_id, "--cluster-dns", "10.9.9.9")
        self.assertEqual(update.code, 0, update)
        self.assertIn("RequestId", json.loads(update.out))
        query = query_of(self.api_requests("UpdateVirtualNode")[-1])
        self.assertEqual(query["VirtualNodeId"], node_id)
        self.assertEqual(query["ClusterDNS"], "10.9.9.9")
        self.assertNotIn("VSwitchId", query, "the file's vSwitch is not an update")
        self.assertEqual(self.kelpctl("update", node_id).err, "no need to update\n")

        deleted = self.kelpctl("delete", node_id, "-f")
        self.assertEqual(deleted.code, 0, deleted)
        self.assertEqual(self.kelpctl("list").out.count("\n"), 1)

    def test_delete_asks_first(self):
        node_id = self.create()
        for answer in [b"n\n", b"\n", b"Y\n", b"YES\n", b"", b"  no yes\n"]:
            with self.subTest(answer=answer):
                result = self.kelpctl("delete", node_id, stdin=answer)
                self.assertEqual((result.code, result.err), (0, ""), result)
                self.assertEqual(result.out, "are you sure to delete kelp %s ?(y/n)" % node_id)
        self.assertEqual(self.api_requests("DeleteVirtualNode"), [])
        result = self.kelpctl("delete", node_id, stdin=b"  yes please\r\n")
        self.assertEqual(result.code, 0, result)
        self.assertTrue(result.out.startswith("are you sure to delete kelp %s ?(y/n){" % node_id), result.out)
        self.assertEqual(len(self.api_requests("DeleteVirtualNode")), 1)

    def test_dry_runs_send_nothing(self):
        result = self.kelpctl("create", "--dry")
        self.assertEqual(result.code, 0, result)
        self.assertTrue(result.out.startswith("api: CreateVirtualNode\ndomain: \nversion: 2018-08-08\nparams: \n"))
        self.assertIn("     [KubeConfig : ******]\n", result.out)
        self.assertNotIn(base64.b64encode(KUBECONFIG_TEXT.encode()).decode(), result.out)
        self.assertTrue(result.out.endswith("]\n\n"))
        self.assertEqual(self.kelpctl("list", "--dry", "--status", "Running").out,
                         "api: DescribeVirtualNodes\ndomain: \nversion: 2018-08-08\nparams: \n"
                         "     [Status : Running]\n\n")
        result = self.kelpctl("delete", "vnd-1", "--dry", stdin=b"y\n")
        self.assertEqual(result.out, "are you sure to delete kelp vnd-1 ?(y/n)api: DeleteVirtualNode\ndomain: \n"
                                     "version: 2018-08-08\nparams: \n     [VirtualNodeId : vnd-1]\n\n")
        self.assertEqual(self.emulator.requests(), [])
        os.remove(os.path.join(self.home.home, "node-kubeconfig"))
        missing = self.kelpctl("create", "--dry")
        self.assertEqual(missing.code, 255)
        self.assertEqual(missing.err, "open %s/node-kubeconfig: no such file or directory\n" % self.home.home)

    def test_service_errors(self):
        self.home.write_config(context_yaml(secret="wrong-secret"))
        result = self.kelpctl("list")
        self.assertEqual(result.code, 255)
        lines = result.err.split("\n")
        self.assertEqual(lines[0], "SDK.ServerError")
        self.assertEqual(lines[1], "ErrorCode: SignatureDoesNotMatch")
        self.assertEqual(lines[2], "Recommend: InvalidAccessKeySecret: Please check you AccessKeySecret")
        self.assertTrue(lines[3].startswith("RequestId: "))
        self.assertTrue(lines[4].startswith("Message: "))
        self.assertTrue(lines[-2].startswith("RespHeaders: map["), result.err)
        self.assertNotIn("wrong-secret", result.err + result.out)

        self.home.write_config(context_yaml(key_id="AKIDunknown"))
        result = self.kelpctl("list")
        self.assertIn("ErrorCode: InvalidAccessKeyId.NotFound\n", result.err)

        self.home.write_config(context_yaml())
        result = self.kelpctl("delete", "vnd-missing", "-f")
        self.assertEqual(result.code, 255)
        self.assertIn("ErrorCode: InvalidVirtualNodeId.NotFound\n", result.err)

    def test_bad_answers_end_with_a_clear_error(self):
        cases = [
            ("non-json-error", {}, "SDK.ServerError\nErrorCode: \n"),
            ("status", {"status": 503}, "SDK.ServerError\nErrorCode: \n"),
            # One line from the JSON reader, never taken for a server error.
            ("invalid-json", {}, "json: "),
            ("truncated-json", {}, "json: "),
            ("wrong-types", {}, "json: "),
            ("huge", {"bytes": 20 * 1024 * 1024}, "json: "),
        ]
        for fault, params, want in cases:
            with self.subTest(fault=fault):
                self.emulator.fault(fault, **params)
                result = self.kelpctl("list", "-o", "wide")
                self.assertEqual(result.code, 255, result)
                self.assertEqual(result.out, "")
                self.assertTrue(result.err.startswith(want), result.err[:300])
                if want == "json: ":
                    self.assertEqual(result.err.count("\n"), 1, result.err[:300])
                self.assertLess(len(result.err), 4096 if fault == "huge" else 1 << 20)

    def test_wrong_service_domain_is_a_clear_transport_error(self):
        result = self.kelpctl("list", env={"KELPCTL_SERVICE_DOMAIN": "localhost:1"})
        self.assertEqual(result.code, 255)
        self.assertIn("tarn.%s.localhost" % REGION, result.err)
        self.assertNotIn("Signature", result.err)
        self.assertNotIn(KEY_ID, result.err)


if __name__ == "__main__":
    unittest.main()
