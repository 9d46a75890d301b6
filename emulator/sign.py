#!/usr/bin/env python3
"""Prints a complete signed URL for one API call, for use with curl:

    curl -X POST --cacert STATE/ca.pem "$(python3 emulator/sign.py \\
        --domain localhost:PORT --region cn-lakeside --key ID:SECRET \\
        --action DescribeVirtualNodes --param Status=Running)"

Each URL carries a fresh timestamp and nonce, so it is good for one call
within fifteen minutes.
"""

import argparse
import json
import os
import sys

import signing


def _pair(separator, what):
    def parse(text):
        key, sep, value = text.partition(separator)
        if not sep or not key:
            raise argparse.ArgumentTypeError("expected %s" % what)
        return key, value
    return parse


def main(argv=None):
    p = argparse.ArgumentParser(description="Print a signed URL of one API call.")
    p.add_argument("--domain", help="service base domain, e.g. localhost:PORT")
    p.add_argument("--state-dir", help="take the domain from this emulator's emulator.json")
    p.add_argument("--region", default="cn-lakeside")
    p.add_argument("--network", default="public", help='"public" (default) or "vpc"')
    p.add_argument("--key", required=True, type=_pair(":", "ID:SECRET"), metavar="ID:SECRET")
    p.add_argument("--action", required=True)
    p.add_argument("--param", action="append", default=[], type=_pair("=", "K=V"),
                   metavar="K=V", help="an action parameter (repeatable)")
    p.add_argument("--method", default="POST", help="method the URL is signed for")
    args = p.parse_args(argv)

    domain = args.domain
    if not domain and args.state_dir:
        with open(os.path.join(args.state_dir, "emulator.json")) as f:
            domain = json.load(f)["domain"]
    if not domain:
        p.error("give --domain or --state-dir")
    key_id, secret = args.key
    print(signing.signed_url(domain, args.region, args.network, key_id, secret, args.action,
                             dict(args.param), method=args.method.upper()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
