import base64
import datetime
import json
import os
import re
import tempfile
import unittest

import api
import signing
import store

NOW = datetime.datetime(2024, 4, 29, 7, 57, 0, tzinfo=datetime.timezone.utc)
KEYS = {"testid": "testsecret"}
REGION = "cn-lakeside"
OTHER_REGION = "cn-fjord"
KUBECONFIG = base64.b64encode(b"apiVersion: v1\nkind: Config\n").decode()
UUID_FORM = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")

NONCE = "0123456789abcdef0123456789abcdef"
CREATE = {"VSwitchId": "vsw-a,vsw-b", "SecurityGroupId": "sg-1", "KubeConfig": KUBECONFIG,
          "TlsBootstrapEnabled": "false"}


class ApiFixture(unittest.TestCase):
    """An Api over a fresh store, with a clock the test moves."""

    def setUp(self):
        self.now = NOW
        self.store = store.Store(clock=lambda: self.now, ready_after=30)
        self.api = api.Api(self.store, KEYS, [REGION, OTHER_REGION], clock=lambda: self.now)

    def call(self, action, params=None, region=REGION, host=None, method="POST",
             key=("testid", "testsecret"), after_signing=None, extra_query="", body=b"",
             headers=(), sign_method=None, edit_target=None, **sign_args):
        sign_args.setdefault("timestamp", signing.format_timestamp(self.now))
        query = signing.signed_params(action, region, key[0], key[1], params,
                                      method=sign_method or method, **sign_args)
        if after_signing:
            after_signing(query)
        target = "/?" + signing.form_encode(query) + extra_query
        if edit_target:
            target = edit_target(target)
        host = host or signing.host_for(region, "", "localhost") + ":8443"
        request = api.Request(method, target, [("Host", host)] + list(headers), body)
        answer = self.api.handle(request)
        return answer.status, json.loads(answer.body)

    def create(self, region=REGION, **params):
        status, body = self.call("CreateVirtualNode", dict(CREATE, **params), region=region)
        self.assertEqual(status, 200, body)
        return body["VirtualNodeId"]

    def describe(self, region=REGION, **params):
        status, body = self.call("DescribeVirtualNodes", params, region=region)
        self.assertEqual(status, 200, body)
        return body


def _replace(old, new):
    return lambda target: target.replace(old, new)


def _drop(name):
    return lambda q: q.pop(name)


def _set(name, value):
    return lambda q: q.__setitem__(name, value)


def _signed_with(name, value):
    """Sets a parameter and signs the call again, so that the parameter is
    the only fault."""
    def edit(query):
        query[name] = value
        query.pop("Signature")
        query["Signature"] = signing.signature("POST", query, KEYS["testid"])
    return edit


class RejectionTest(ApiFixture):
    def test_rejections(self):
        minutes = datetime.timedelta(minutes=1)
        cases = [
            # (name, call arguments, status, code, text the message must hold)
            *[("missing " + p, dict(after_signing=_drop(p)), 400, "MissingParameter", '"%s"' % p)
              for p in api.COMMON_PARAMETERS],
            ("empty nonce", dict(after_signing=_set("SignatureNonce", "")), 400,
             "MissingParameter", '"SignatureNonce"'),
            ("format XML", dict(fmt="XML"), 400, "InvalidParameter", '"Format"'),
            ("signature method", dict(after_signing=_set("SignatureMethod", "HMAC-SHA256")),
             400, "InvalidParameter", '"SignatureMethod"'),
            ("signature version", dict(after_signing=_set("SignatureVersion", "2.0")),
             400, "InvalidParameter", '"SignatureVersion"'),
            ("timestamp form", dict(timestamp="2024-04-29 07:57:00"), 400,
             "InvalidTimeStamp.Format", "not well formatted"),
            ("timestamp 16 minutes old",
             dict(timestamp=signing.format_timestamp(NOW - 16 * minutes)), 400,
             "InvalidTimeStamp.Expired", "expired"),
            ("timestamp 16 minutes ahead",
             dict(timestamp=signing.format_timestamp(NOW + 16 * minutes)), 400,
             "InvalidTimeStamp.Expired", "expired"),
            ("unknown key", dict(key=("nobody", "testsecret")), 404,
             "InvalidAccessKeyId.NotFound", "access key"),
            ("wrong secret", dict(key=("testid", "other")), 400, "SignatureDoesNotMatch",
             "server string to sign is:POST&%2F&"),
            ("parameter changed after signing", dict(after_signing=_set("Status", "Pending")),
             400, "SignatureDoesNotMatch", "Status%3DPending"),
            ("parameter added after signing", dict(after_signing=_set("Extra", "1")),
             400, "SignatureDoesNotMatch", "Extra%3D1"),
            # The query must be exactly the form encoding of its parameters,
            # although the signature covers only their decoded values.
            ("over-encoded letter", dict(edit_target=_replace("Status=Running", "Status=Runn%69ng")),
             400, "InvalidParameter.Encoding", "Status=Running"),
            ("lower-case hex digits", dict(edit_target=_replace("%3A", "%3a")),
             400, "InvalidParameter.Encoding", "%3A"),
            ("parameters out of order",
             dict(edit_target=lambda t: "/?" + "&".join(reversed(t[2:].split("&")))),
             400, "InvalidParameter.Encoding", "AccessKeyId="),
            ("SignatureType left out", dict(after_signing=_drop("SignatureType")), 400,
             "MissingParameter", '"SignatureType"'),
            *[("SignatureType %r" % value, dict(after_signing=_signed_with("SignatureType", value)),
               400, "InvalidParameter", '"SignatureType"')
              for value in ("BEARERTOKEN", "HMAC-SHA1", " ")],
            ("format in lower case", dict(fmt="json"), 400, "InvalidParameter", '"Format"'),
            ("nonce not 32 hex digits", dict(nonce="n-1"), 400, "InvalidParameter",
             '"SignatureNonce"'),
            ("timestamp in lower case", dict(timestamp="2024-04-29t07:57:00z"), 400,
             "InvalidTimeStamp.Format", "not well formatted"),
            ("signed for GET, sent with POST", dict(sign_method="GET"),
             400, "SignatureDoesNotMatch", "string to sign is:POST&"),
            ("version", dict(version="2019-01-01"), 400, "InvalidVersion", "Version"),
            ("region not served", dict(region="cn-nowhere"), 400, "InvalidRegionId",
             "cn-nowhere"),
            ("host of another region", dict(host="tarn.cn-fjord.localhost:1"), 400,
             "InvalidRegionId", "tarn.cn-fjord.localhost"),
            ("host of another network", dict(host="tarn-intl.cn-lakeside.localhost"), 400,
             "InvalidRegionId", "tarn-intl"),
            ("no host", dict(host=" "), 400, "InvalidRegionId", REGION),
            ("method", dict(method="PUT"), 405, "UnsupportedHTTPMethod", "PUT"),
            ("duplicated parameter", dict(extra_query="&Status=Running"), 400,
             "InvalidParameter", '"Status"'),
        ]
        for name, kwargs, status, code, text in cases:
            with self.subTest(name):
                kwargs = dict(kwargs)
                params = {"Status": "Running"}
                got_status, body = self.call("DescribeVirtualNodes", params, **kwargs)
                self.assertEqual((got_status, body["Code"]), (status, code), body)
                self.assertIn(text, body["Message"])
                self.assertEqual(list(body), ["RequestId", "HostId", "Code", "Message",
                                              "Recommend"])
                self.assertRegex(body["RequestId"], UUID_FORM)

    def test_unknown_action_and_path(self):
        status, body = self.call("DescribeRegions")
        self.assertEqual((status, body["Code"]), (404, "InvalidAction.NotFound"))
        # The path is everything before "?", as sent; a URL parser would read
        # "//x/" as host "x" and path "/".
        for path in ("/v1/nodes", "//x/", "//", "/%2F", "/./", "https://tarn.cn-lakeside.localhost/", ""):
            with self.subTest(path=path):
                status, body = self.call("DescribeVirtualNodes",
                                         edit_target=lambda t, p=path: p + t[1:])
                self.assertEqual((status, body["Code"]), (404, "InvalidURL.NotFound"), body)
                self.assertIn('The path "%s" is not found' % path, body["Message"])

    def test_methods_other_than_get_and_post(self):
        for method in ("HEAD", "OPTIONS", "PUT", "DELETE", "PATCH", "TRACE", "get", "BREW"):
            with self.subTest(method):
                request = api.Request(method, "/?Action=DescribeVirtualNodes",
                                      [("Host", "tarn.cn-lakeside.localhost")])
                answer = self.api.handle(request)
                body = json.loads(answer.body)
                self.assertEqual((answer.status, body["Code"]), (405, "UnsupportedHTTPMethod"))
                self.assertIn(method, body["Message"])
                self.assertIn(("Allow", "GET, POST"), answer.headers)

    def test_region_and_host_compare_without_case(self):
        service = api.Api(self.store, KEYS, ["CN-Upper"], clock=lambda: self.now)
        cases = [
            ("tarn.CN-Upper.localhost:443", 200, None),
            ("tarn.cn-upper.localhost", 200, None),
            ("TARN-VPC.Cn-UPPER.LOCALHOST", 200, None),
            ("tarn.cn-lakeside.localhost", 400, "InvalidRegionId"),
        ]
        for host, status, code in cases:
            with self.subTest(host):
                query = signing.signed_params("DescribeVirtualNodes", "CN-Upper", "testid",
                                              KEYS["testid"], timestamp=signing.format_timestamp(NOW))
                answer = service.handle(api.Request("POST", "/?" + signing.form_encode(query),
                                                    [("Host", host)]))
                body = json.loads(answer.body)
                self.assertEqual(answer.status, status, body)
                self.assertEqual(body.get("Code"), code)
        # The region id itself is matched exactly.
        query = signing.signed_params("DescribeVirtualNodes", "cn-upper", "testid", KEYS["testid"],
                                      timestamp=signing.format_timestamp(NOW))
        answer = service.handle(api.Request("POST", "/?" + signing.form_encode(query),
                                            [("Host", "tarn.cn-upper.localhost")]))
        self.assertEqual(json.loads(answer.body)["Code"], "InvalidRegionId")

    def test_timestamp_inside_window_and_vpc_host_accepted(self):
        stamp = signing.format_timestamp(NOW - datetime.timedelta(minutes=14))
        status, body = self.call("DescribeVirtualNodes", timestamp=stamp,
                                 host="TARN-VPC.cn-lakeside.localhost:443")
        self.assertEqual(status, 200, body)

    def test_signature_mismatch_shows_the_string_the_client_signed(self):
        sent = {}
        status, body = self.call("DescribeVirtualNodes", {"Status": "a b"},
                                 key=("testid", "wrong"), after_signing=sent.update)
        self.assertEqual(status, 400)
        unsigned = {k: v for k, v in sent.items() if k != "Signature"}
        prefix = "server string to sign is:"
        self.assertTrue(body["Message"].endswith(prefix + signing.string_to_sign("POST", unsigned)))

    def test_nonce_is_single_use_once_the_signature_holds(self):
        # A forged request must not burn the nonce of a genuine one.
        status, body = self.call("DescribeVirtualNodes", nonce=NONCE, key=("testid", "wrong"))
        self.assertEqual(body["Code"], "SignatureDoesNotMatch")
        status, body = self.call("DescribeVirtualNodes", nonce=NONCE)
        self.assertEqual(status, 200, body)
        status, body = self.call("DescribeVirtualNodes", nonce=NONCE)
        self.assertEqual((status, body["Code"]), (400, "SignatureNonceUsed"))
        # Still refused however late the replay comes within the window.
        self.now += datetime.timedelta(minutes=14)
        status, body = self.call("DescribeVirtualNodes", nonce=NONCE)
        self.assertEqual(body["Code"], "SignatureNonceUsed")

    def test_parameters_in_a_form_body_are_signed_too(self):
        form = {"Status": "Running"}

        def move_to_body(query):
            query.pop("Status")
        status, body = self.call(
            "DescribeVirtualNodes", form, after_signing=move_to_body,
            body=signing.form_encode(form).encode(),
            headers=[("Content-Type", "application/x-www-form-urlencoded; charset=utf-8")])
        self.assertEqual(status, 200, body)
        status, body = self.call(
            "DescribeVirtualNodes", body=b"Status=Pending",
            headers=[("Content-Type", "application/x-www-form-urlencoded")])
        self.assertEqual(body["Code"], "SignatureDoesNotMatch")

    def test_action_parameter_rejections(self):
        cases = [
            ("create without vSwitch", "CreateVirtualNode", {"VSwitchId": None},
             400, "MissingParameter", '"VSwitchId"'),
            ("create without security group", "CreateVirtualNode", {"SecurityGroupId": None},
             400, "MissingParameter", '"SecurityGroupId"'),
            ("create without kubeconfig", "CreateVirtualNode", {"KubeConfig": None},
             400, "MissingParameter", '"KubeConfig"'),
            ("kubeconfig not Base64", "CreateVirtualNode", {"KubeConfig": "a:b"},
             400, "InvalidParameter", '"KubeConfig"'),
            ("kubeconfig bad padding", "CreateVirtualNode", {"KubeConfig": "YWJj="},
             400, "InvalidParameter", '"KubeConfig"'),
            ("kubeconfig with line breaks", "CreateVirtualNode",
             {"KubeConfig": KUBECONFIG[:8] + "\n" + KUBECONFIG[8:]},
             400, "InvalidParameter", '"KubeConfig"'),
            ("empty vSwitch in list", "CreateVirtualNode", {"VSwitchId": "vsw-1,,vsw-2"},
             400, "InvalidParameter", '"VSwitchId"'),
            ("create without bootstrap flag", "CreateVirtualNode", {"TlsBootstrapEnabled": None},
             400, "MissingParameter", '"TlsBootstrapEnabled"'),
            *[("bootstrap flag %r" % value, "CreateVirtualNode", {"TlsBootstrapEnabled": value},
               400, "InvalidParameter", '"TlsBootstrapEnabled"')
              for value in ("True", "1", "yes", "")],
            ("taint effect", "CreateVirtualNode",
             {"Taint.1.Key": "k", "Taint.1.Value": "", "Taint.1.Effect": "Sometimes"},
             400, "InvalidParameter", '"Taint.1.Effect"'),
            ("taint field", "CreateVirtualNode", {"Taint.1.Colour": "red"},
             400, "InvalidParameter", '"Taint.1.Colour"'),
            ("taint number", "CreateVirtualNode", {"Taint.0.Key": "k"},
             400, "InvalidParameter", '"Taint.0.Key"'),
            ("tag without key", "CreateVirtualNode", {"Tag.1.Value": "v"},
             400, "MissingParameter", '"Tag.1.Key"'),
            ("taint number with a leading zero", "CreateVirtualNode",
             {**_taint(1), **_taint(2, number="02")}, 400, "InvalidParameter", '"Taint.02.'),
            ("tag number 0", "CreateVirtualNode", {**_tag(0), **_tag(1)},
             400, "InvalidParameter", '"Tag.0.Key"'),
            ("taints not from 1", "CreateVirtualNode", _taint(2),
             400, "InvalidParameter", "Taint.1 is missing"),
            ("gap in taints", "CreateVirtualNode", {**_taint(1), **_taint(2), **_taint(4)},
             400, "InvalidParameter", '"Taint.4.Key"'),
            ("gap in tags", "CreateVirtualNode", {**_tag(1), **_tag(3)},
             400, "InvalidParameter", "Tag.2 is missing"),
            *[("taint without " + part, "CreateVirtualNode",
               {**_taint(1), **_taint(2, drop=part)}, 400, "MissingParameter",
               '"Taint.2.%s"' % part) for part in ("Key", "Value", "Effect")],
            *[("tag without " + part, "CreateVirtualNode", _tag(1, drop=part),
               400, "MissingParameter", '"Tag.1.%s"' % part) for part in ("Key", "Value")],
            ("taint with empty key", "CreateVirtualNode", _taint(1, key=""),
             400, "InvalidParameter", '"Taint.1.Key"'),
            ("tag with empty key", "CreateVirtualNode", _tag(1, key=""),
             400, "InvalidParameter", '"Tag.1.Key"'),
            ("update without id", "UpdateVirtualNode", {"Name": "n"},
             400, "MissingParameter", '"VirtualNodeId"'),
            ("update of unknown node", "UpdateVirtualNode", {"VirtualNodeId": "vnd-0"},
             404, "InvalidVirtualNodeId.NotFound", "vnd-0"),
            ("delete without id", "DeleteVirtualNode", {},
             400, "MissingParameter", '"VirtualNodeId"'),
            ("delete of unknown node", "DeleteVirtualNode", {"VirtualNodeId": "vnd-0"},
             404, "InvalidVirtualNodeId.NotFound", "vnd-0"),
            ("ids not JSON", "DescribeVirtualNodes", {"VirtualNodeIds": "vnd-1"},
             400, "InvalidParameter", '"VirtualNodeIds"'),
            ("ids not an array", "DescribeVirtualNodes", {"VirtualNodeIds": '{"a":"b"}'},
             400, "InvalidParameter", '"VirtualNodeIds"'),
            ("ids not texts", "DescribeVirtualNodes", {"VirtualNodeIds": "[1]"},
             400, "InvalidParameter", '"VirtualNodeIds"'),
        ]
        for name, action, changes, status, code, text in cases:
            with self.subTest(name):
                params = dict(CREATE) if action == "CreateVirtualNode" else {}
                params.update(changes)
                params = {k: v for k, v in params.items() if v is not None}
                got_status, body = self.call(action, params)
                self.assertEqual((got_status, body["Code"]), (status, code), body)
                self.assertIn(text, body["Message"])
        self.assertEqual(len(self.store), 0)


class ParameterNameTest(ApiFixture):
    """Each action takes its own parameters, never empty, and nothing else."""

    # Every parameter each action takes, with a value, as the client sends them.
    FULL = {
        "CreateVirtualNode": dict(CREATE, Name="n", ResourceGroupId="rg-1",
                                  ClusterDomain="cluster.local", ClusterDNS="10.0.0.10",
                                  CustomResources="gpu", **{"Taint.1.Key": "k", "Taint.1.Value": "",
                                                            "Taint.1.Effect": "NoSchedule",
                                                            "Tag.1.Key": "t", "Tag.1.Value": ""}),
        "UpdateVirtualNode": {"Name": "n", "VSwitchId": "vsw-2", "SecurityGroupId": "sg-2",
                              "ResourceGroupId": "rg-2", "ClusterDomain": "corp.local",
                              "ClusterDNS": "10.0.0.11", "CustomResources": "fpga"},
        "DeleteVirtualNode": {},
        "DescribeVirtualNodes": {"Status": "Running", "VirtualNodeIds": "[]"},
    }

    def setUp(self):
        super().setUp()
        self.node_id = self.store.create(REGION, "n", ["vsw-1"], "sg-1", "", {"KubeConfig": "eA=="})

    def params(self, action, **changes):
        params = dict(self.FULL[action])
        if action in ("UpdateVirtualNode", "DeleteVirtualNode"):
            params["VirtualNodeId"] = self.node_id
        params.update(changes)
        return {k: v for k, v in params.items() if v is not None}

    def test_refused_names_and_empty_values(self):
        cases = [
            ("UpdateVirtualNode", {"KubeConfig": KUBECONFIG}, "KubeConfig"),
            ("UpdateVirtualNode", {"TlsBootstrapEnabled": "false"}, "TlsBootstrapEnabled"),
            ("UpdateVirtualNode", {"Taint.1.Key": "k", "Taint.1.Value": "",
                                   "Taint.1.Effect": "NoSchedule"}, "Taint.1.Effect"),
            ("UpdateVirtualNode", {"Tag.1.Key": "k", "Tag.1.Value": "v"}, "Tag.1.Key"),
            ("CreateVirtualNode", {"VirtualNodeId": "vnd-1"}, "VirtualNodeId"),
            ("CreateVirtualNode", {"Status": "Running"}, "Status"),
            ("CreateVirtualNode", {"Taints": "k=v:NoSchedule"}, "Taints"),
            ("DescribeVirtualNodes", {"status": "Running"}, "status"),
            ("DescribeVirtualNodes", {"VirtualNodeId": "vnd-1"}, "VirtualNodeId"),
            ("DescribeVirtualNodes", {"PageSize": "10"}, "PageSize"),
            ("DeleteVirtualNode", {"Name": "n"}, "Name"),
            ("DeleteVirtualNode", {"SourceIp": "192.0.2.1"}, "SourceIp"),
            *[(action, {name: ""}, name)
              for action, taken in sorted(api.ACTION_PARAMETERS.items()) for name in sorted(taken)],
        ]
        before = self.store.snapshot()
        for action, changes, name in cases:
            with self.subTest(action=action, changes=changes):
                status, body = self.call(action, self.params(action, **changes))
                self.assertEqual((status, body["Code"]), (400, "InvalidParameter"), body)
                self.assertIn('"%s"' % name, body["Message"])
        self.assertEqual(self.store.snapshot(), before)

    def test_every_parameter_an_action_takes_is_accepted(self):
        # Deletion last: it removes the node the others work on.
        for action in ("CreateVirtualNode", "DescribeVirtualNodes", "UpdateVirtualNode",
                       "DeleteVirtualNode"):
            with self.subTest(action):
                params = self.params(action)
                taken = {k for k in params if not k.startswith(("Taint.", "Tag."))}
                self.assertEqual(taken, set(api.ACTION_PARAMETERS[action]))
                status, body = self.call(action, params)
                self.assertEqual(status, 200, body)


def _taint(n, number=None, drop=None, key="k"):
    """The three parameters of taint n (written as `number`), less `drop`."""
    number = number or str(n)
    parts = {"Key": key + str(n), "Value": "", "Effect": "NoSchedule"}
    if key == "":
        parts["Key"] = ""
    return {"Taint.%s.%s" % (number, p): v for p, v in parts.items() if p != drop}


def _tag(n, drop=None, key="t"):
    parts = {"Key": key + str(n) if key else "", "Value": "v%d" % n}
    return {"Tag.%d.%s" % (n, p): v for p, v in parts.items() if p != drop}


class ActionTest(ApiFixture):
    def test_created_node_holds_its_parameters(self):
        node_id = self.create(**{
            "Name": "edge <1>", "ResourceGroupId": "rg-7", "ClusterDomain": "cluster.local",
            "ClusterDNS": "10.0.0.10", "CustomResources": "nvidia.com/gpu",
            "TlsBootstrapEnabled": "true",
            # Numbered parameters are ordered by number, not as text: 2 before 10.
            **{"Taint.%d.%s" % (n, part): value for n in range(1, 11) for part, value in
               (("Key", "k%d" % n), ("Value", "x" if n == 2 else ""),
                ("Effect", "NoExecute" if n == 10 else "NoSchedule"))},
            "Tag.1.Key": "env", "Tag.1.Value": "dev"})
        self.assertRegex(node_id, r"^vnd-[0-9a-f]{20}$")

        body = self.describe(VirtualNodeIds=json.dumps([node_id]))
        self.assertEqual(list(body), ["TotalCount", "NextToken", "RequestId", "VirtualNodes"])
        self.assertEqual((body["TotalCount"], body["NextToken"]), (1, ""))
        self.assertRegex(body["RequestId"], UUID_FORM)
        kelp = body["VirtualNodes"][0]
        self.assertEqual(tuple(kelp), store.KELP_KEYS)
        expected = {
            "VirtualNodeId": node_id, "VirtualNodeName": "edge <1>", "RegionId": REGION,
            "ResourceGroupId": "rg-7", "SecurityGroupId": "sg-1",
            "VSwitchIds": ["vsw-a", "vsw-b"], "VirtualNodeVSwitchId": "vsw-a",
            "VirtualNodeSecurityGroupId": "sg-1", "Status": "Pending",
            "CreationTime": "2024-04-29T07:57:00Z", "Tags": [{"Key": "env", "Value": "dev"}],
        }
        self.assertEqual({k: kelp[k] for k in expected}, expected)
        for key in ("VpcId", "ClusterId", "ZoneId", "EniInstanceId", "IntranetIp", "Cpu"):
            self.assertTrue(kelp[key], key)
        self.assertEqual(tuple(kelp["Events"][0]), store.EVENT_KEYS)
        self.assertIsInstance(kelp["Events"][0]["Count"], int)

        spec = self.store.snapshot()[0]["spec"]
        self.assertEqual([t["Key"] for t in spec["Taints"]], ["k%d" % n for n in range(1, 11)])
        self.assertEqual(spec["Taints"][1], {"Key": "k2", "Value": "x", "Effect": "NoSchedule"})
        self.assertEqual(spec["Taints"][9], {"Key": "k10", "Value": "", "Effect": "NoExecute"})
        self.assertEqual(spec["KubeConfig"], KUBECONFIG)
        self.assertEqual((spec["TlsBootstrapEnabled"], spec["ClusterDNS"]), ("true", "10.0.0.10"))

    def test_pending_node_becomes_running(self):
        node_id = self.create()
        self.assertEqual(self.describe(Status="Pending")["TotalCount"], 1)
        self.now += datetime.timedelta(seconds=31)
        self.assertEqual(self.describe(Status="Pending")["TotalCount"], 0)
        kelp = self.describe(Status="Running")["VirtualNodes"][0]
        self.assertEqual(kelp["VirtualNodeId"], node_id)
        self.assertEqual(kelp["Events"][-1]["Reason"], "NodeReady")

    def test_describe_filters(self):
        a = self.create(Name="a")
        b = self.create(Name="b")
        c = self.create(region=OTHER_REGION, Name="c")
        self.now += datetime.timedelta(seconds=31)
        self.describe()  # promotes all three
        cases = [
            ("region", {}, REGION, [a, b]),
            ("other region", {}, OTHER_REGION, [c]),
            ("ids", {"VirtualNodeIds": json.dumps([b, "vnd-none"])}, REGION, [b]),
            ("id of another region", {"VirtualNodeIds": json.dumps([c])}, REGION, []),
            ("empty id list", {"VirtualNodeIds": "[]"}, REGION, []),
            ("status", {"Status": "Running"}, REGION, [a, b]),
            ("unknown status", {"Status": "Sleeping"}, REGION, []),
        ]
        for name, params, region, want in cases:
            with self.subTest(name):
                body = self.describe(region=region, **params)
                self.assertEqual([n["VirtualNodeId"] for n in body["VirtualNodes"]], want)
                self.assertEqual(body["TotalCount"], len(want))

    def test_listing_follows_every_change(self):
        # Full listings are cached; each change must show in the next one.
        self.assertEqual(self.describe()["TotalCount"], 0)
        node_id = self.create(Name="before")
        self.assertEqual(self.describe()["VirtualNodes"][0]["VirtualNodeName"], "before")
        status, body = self.call("UpdateVirtualNode", {"VirtualNodeId": node_id,
                                                       "Name": "after", "VSwitchId": "vsw-z",
                                                       "SecurityGroupId": "sg-z"})
        self.assertEqual((status, list(body)), (200, ["RequestId"]))
        kelp = self.describe()["VirtualNodes"][0]
        self.assertEqual((kelp["VirtualNodeName"], kelp["VSwitchIds"],
                          kelp["VirtualNodeVSwitchId"], kelp["VirtualNodeSecurityGroupId"]),
                         ("after", ["vsw-z"], "vsw-z", "sg-z"))
        self.assertEqual(kelp["Events"][-1]["Reason"], "Updated")
        status, body = self.call("DeleteVirtualNode", {"VirtualNodeId": node_id})
        self.assertEqual((status, list(body)), (200, ["RequestId"]))
        self.assertEqual(self.describe()["TotalCount"], 0)

    def test_node_of_another_region_cannot_be_changed(self):
        node_id = self.create(region=OTHER_REGION)
        for action, params in (("UpdateVirtualNode", {"Name": "x"}), ("DeleteVirtualNode", {})):
            with self.subTest(action):
                status, body = self.call(action, dict(params, VirtualNodeId=node_id))
                self.assertEqual((status, body["Code"]), (404, "InvalidVirtualNodeId.NotFound"))
        self.assertEqual(self.describe(region=OTHER_REGION)["TotalCount"], 1)


class StoreTest(unittest.TestCase):
    def test_save_and_load_keep_nodes_and_pending_state(self):
        clock = [NOW]
        first = store.Store(clock=lambda: clock[0], ready_after=60)
        first.seed(5, [REGION])
        node_id = first.create(REGION, "n", ["vsw-1"], "sg-1", "", {"KubeConfig": "eA=="})
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "nodes.json")
            first.save(path)
            self.assertEqual(os.listdir(d), ["nodes.json"])
            second = store.Store(clock=lambda: clock[0])
            second.load(path)
        self.assertEqual(second.snapshot(), first.snapshot())
        clock[0] += datetime.timedelta(seconds=61)
        _, data = second.listing(REGION, [node_id])
        self.assertEqual(json.loads(data)[0]["Status"], "Running")

    def test_seeded_nodes_are_complete_records(self):
        kelps = store.generate_kelps(200, [REGION, OTHER_REGION], NOW)
        self.assertEqual(len({k["VirtualNodeId"] for k in kelps}), 200)
        self.assertEqual({k["RegionId"] for k in kelps}, {REGION, OTHER_REGION})
        for kelp in kelps:
            self.assertEqual(tuple(kelp), store.KELP_KEYS)
            self.assertIsNotNone(signing.parse_timestamp(kelp["CreationTime"]))
            for event in kelp["Events"]:
                self.assertEqual(tuple(event), store.EVENT_KEYS)
                self.assertLessEqual(event["FirstTimestamp"], event["LastTimestamp"])
                self.assertLessEqual(event["LastTimestamp"], signing.format_timestamp(NOW))
        self.assertGreater(len({k["Status"] for k in kelps}), 1)


if __name__ == "__main__":
    unittest.main()
