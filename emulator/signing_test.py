import base64
import hashlib
import hmac
import os
import re
import unittest

import signing


class PublishedExampleTest(unittest.TestCase):
    # The worked example of the RPC signature: parameters, their string to
    # sign and the signature keyed with "testsecret&".
    PARAMS = {
        "AccessKeyId": "testid",
        "Action": "DescribeRegions",
        "Format": "XML",
        "SignatureMethod": "HMAC-SHA1",
        "SignatureNonce": "3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf",
        "SignatureVersion": "1.0",
        "Timestamp": "2016-02-23T12:46:24Z",
        "Version": "2014-05-26",
    }
    STRING_TO_SIGN = (
        "GET&%2F&AccessKeyId%3Dtestid%26Action%3DDescribeRegions%26Format%3DXML"
        "%26SignatureMethod%3DHMAC-SHA1%26SignatureNonce%3D3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf"
        "%26SignatureVersion%3D1.0%26Timestamp%3D2016-02-23T12%253A46%253A24Z"
        "%26Version%3D2014-05-26")

    def test_hmac_of_published_string(self):
        self.assertEqual(signing.hmac_sha1(self.STRING_TO_SIGN, "testsecret&"),
                         "OLeaidS1JvxuMvnyHOwuJ+uX5qY=")

    def test_secret_is_keyed_with_its_bytes(self):
        # A secret from the command line that is not UTF-8 arrives with
        # escapes for its bytes; the key must be those bytes.
        raw = b"ab\xffcd&"
        expected = base64.b64encode(hmac.new(raw, b"text", hashlib.sha1).digest()).decode("ascii")
        self.assertEqual(signing.hmac_sha1("text", os.fsdecode(raw)), expected)

    def test_string_to_sign_and_signature_from_parameters(self):
        self.assertEqual(signing.string_to_sign("GET", self.PARAMS), self.STRING_TO_SIGN)
        self.assertEqual(signing.signature("GET", self.PARAMS, "testsecret"),
                         "OLeaidS1JvxuMvnyHOwuJ+uX5qY=")


class AwkwardRequestTest(unittest.TestCase):
    # A vector worked out by hand from the signing rules, outside this code
    # and the client's (whose test holds the same one).
    PARAMS = {
        "AccessKeyId": "AKIDcheck", "Action": "DescribeVirtualNodes", "Format": "JSON",
        "RegionId": "cn-lakeside", "SignatureMethod": "HMAC-SHA1",
        "SignatureNonce": "0123456789abcdef0123456789abcdef", "SignatureType": "",
        "SignatureVersion": "1.0", "Timestamp": "2024-04-29T07:57:00Z", "Version": "2018-08-08",
        "Status": "a b*c~d+e/f=g&h \u00e4 \U0001F600",
    }

    def test_signature(self):
        self.assertEqual(signing.signature("POST", self.PARAMS, "s3cr3t+/=&~\u00e4"),
                         "0PF0C60atBwJn4a7g6/VcKi4GtI=")


class EncodingTest(unittest.TestCase):
    def test_percent_encode(self):
        cases = [
            ("letters and marks kept", "aZ09-_.~", "aZ09-_.~"),
            ("space, star, slash", "a b*c/d~e", "a+b%2Ac%2Fd~e"),
            ("reserved marks", "=&+%", "%3D%26%2B%25"),
            ("multi-byte UTF-8", "é", "%C3%A9"),
            ("empty", "", ""),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.assertEqual(signing.percent_encode(text), want)

    def test_form_encode_sorts_by_key_and_keeps_empty_values(self):
        self.assertEqual(signing.form_encode({"b": "2", "B": "", "a": "x y"}),
                         "B=&a=x+y&b=2")
        self.assertEqual(signing.form_encode({}), "")

    def test_string_to_sign_details(self):
        cases = [
            # An encoded space is %20 in the canonical text, then % is encoded again.
            ("space", {"Name": "a b"}, "POST&%2F&Name%3Da%2520b"),
            # An empty value leaves "=" directly followed by the next "&".
            ("empty value", {"SignatureType": "", "X": "1"},
             "POST&%2F&SignatureType%3D%26X%3D1"),
            ("plus sign", {"K": "a+b"}, "POST&%2F&K%3Da%252Bb"),
            ("json array", {"VirtualNodeIds": '["vnd-1"]'},
             "POST&%2F&VirtualNodeIds%3D%255B%2522vnd-1%2522%255D"),
        ]
        for name, params, want in cases:
            with self.subTest(name):
                self.assertEqual(signing.string_to_sign("POST", params), want)


class SignedParamsTest(unittest.TestCase):
    def test_common_parameters_and_signature(self):
        q = signing.signed_params("DescribeVirtualNodes", "cn-lakeside", "id", "secret",
                                  {"Status": "Running", "Signature": "stale", "Action": "X"},
                                  timestamp="2024-04-29T07:57:00Z", nonce="n1")
        self.assertEqual(q["Action"], "DescribeVirtualNodes")
        self.assertEqual(q["RegionId"], "cn-lakeside")
        self.assertEqual(q["SignatureType"], "")
        self.assertEqual(q["Version"], "2018-08-08")
        unsigned = {k: v for k, v in q.items() if k != "Signature"}
        self.assertEqual(q["Signature"], signing.signature("POST", unsigned, "secret"))

    def test_given_region_stays(self):
        q = signing.signed_params("A", "cn-lakeside", "id", "s", {"RegionId": ""})
        self.assertEqual(q["RegionId"], "")

    def test_url_host_by_network(self):
        for network, host in [("", "tarn.r1.localhost:9"), ("public", "tarn.r1.localhost:9"),
                              ("vpc", "tarn-vpc.r1.localhost:9")]:
            with self.subTest(network=network):
                url = signing.signed_url("localhost:9", "r1", network, "id", "s", "A")
                self.assertTrue(url.startswith("https://%s/?" % host), url)


class NonceAndTimeTest(unittest.TestCase):
    def test_nonce_form(self):
        nonces = {signing.new_nonce() for _ in range(50)}
        self.assertEqual(len(nonces), 50)
        for nonce in nonces:
            self.assertRegex(nonce, re.compile(r"^[0-9a-f]{12}2[0-9a-f]{3}[89ab][0-9a-f]{15}$"))

    def test_parse_timestamp(self):
        self.assertIsNotNone(signing.parse_timestamp("2024-04-29T07:57:00Z"))
        for bad in ["2024-4-29T07:57:00Z", "2024-04-29 07:57:00Z", "2024-04-29T07:57:00",
                    "2024-04-29T07:57:00.5Z", "", None]:
            with self.subTest(bad=bad):
                self.assertIsNone(signing.parse_timestamp(bad))


if __name__ == "__main__":
    unittest.main()
