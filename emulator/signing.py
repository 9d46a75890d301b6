"""RPC request signing: form encoding, string to sign and HMAC-SHA1.

Both sides of the emulator use this module: the server recomputes the
signature of every request it receives, and sign.py (and the tests) make
signed requests with it.
"""

import base64
import datetime
import hashlib
import hmac
import os
import random
import re

API_VERSION = "2018-08-08"
PRODUCT = "tarn"
SIGNATURE_METHOD = "HMAC-SHA1"
SIGNATURE_VERSION = "1.0"
TIMESTAMP_FORMAT = "%Y-%m-%dT%H:%M:%SZ"

# Bytes that stay as they are in the form encoding; a space becomes "+",
# every other byte becomes %XX with upper-case hex digits.
_UNRESERVED = frozenset(
    b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~")
_ENCODED_BYTE = []
for _b in range(256):
    if _b in _UNRESERVED:
        _ENCODED_BYTE.append(chr(_b))
    elif _b == 0x20:
        _ENCODED_BYTE.append("+")
    else:
        _ENCODED_BYTE.append("%%%02X" % _b)


def percent_encode(text):
    """Form-encodes one key or value, byte by byte over its UTF-8 form."""
    return "".join(_ENCODED_BYTE[b] for b in text.encode("utf-8"))


def form_encode(params):
    """"k=v" pairs of a mapping, keys in ascending byte order, joined by "&"."""
    keys = sorted(params, key=lambda k: k.encode("utf-8"))
    return "&".join(percent_encode(k) + "=" + percent_encode(params[k]) for k in keys)


def string_to_sign(method, params):
    """The canonical text that an RPC signature covers.

    params holds every signed parameter (query and form merged, without
    "Signature"), already decoded.
    """
    canonical = form_encode(params)
    # Encoded spaces travel as %20 in the canonical text; "*" and "~" never
    # appear after form_encode but the rule is kept whole.
    canonical = canonical.replace("+", "%20").replace("*", "%2A").replace("%7E", "~")
    return method + "&%2F&" + percent_encode(canonical)


def hmac_sha1(text, key):
    """Base64 of HMAC-SHA1 over text keyed with key (both UTF-8).

    The key is keyed with its bytes as they were given: a secret taken from
    the command line keeps bytes that are not UTF-8 as Python's escapes for
    them, which turn back into those bytes here.
    """
    digest = hmac.new(key.encode("utf-8", "surrogateescape"), text.encode("utf-8"), hashlib.sha1).digest()
    return base64.b64encode(digest).decode("ascii")


def signature(method, params, secret):
    """The "Signature" value for params signed with an access key secret."""
    return hmac_sha1(string_to_sign(method, params), secret + "&")


def format_timestamp(when):
    """UTC time as 2024-04-29T07:57:00Z."""
    return when.astimezone(datetime.timezone.utc).strftime(TIMESTAMP_FORMAT)


_TIMESTAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", re.ASCII)


def parse_timestamp(text):
    """Parses the form of format_timestamp; returns an aware datetime or None.
    The form is checked first: strptime would also take one-digit fields,
    lower-case letters and digits of other scripts."""
    if not isinstance(text, str) or not _TIMESTAMP.fullmatch(text):
        return None
    try:
        parsed = datetime.datetime.strptime(text, TIMESTAMP_FORMAT)
    except ValueError:
        return None
    return parsed.replace(tzinfo=datetime.timezone.utc)


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc)


_LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
_random = random.SystemRandom()


def new_nonce():
    """32 lower-case hex digits: MD5 of 16 random bytes and 16 random
    letters, with the version and variant bits of a UUID set."""
    name = "".join(_random.choice(_LETTERS) for _ in range(16)).encode("ascii")
    digest = bytearray(hashlib.md5(os.urandom(16) + name).digest())
    digest[6] = (digest[6] & 0x0F) | 0x20
    digest[8] = (digest[8] & 0x3F) | 0x80
    return digest.hex()


def host_for(region, network, domain):
    """Host of the regional API endpoint: tarn[-network].<region>.<domain>."""
    product = PRODUCT if network in ("", "public", None) else PRODUCT + "-" + network
    return "%s.%s.%s" % (product, region, domain)


def signed_params(action, region, key_id, secret, params=None, method="POST",
                  timestamp=None, nonce=None, version=API_VERSION, fmt="JSON"):
    """All query parameters of a signed call, "Signature" included.

    params are the action's own parameters; the common ones are added (and
    replace any given under the same names), "RegionId" only when params
    has none.
    """
    query = dict(params or {})
    query.update({
        "Version": version,
        "Action": action,
        "Format": fmt,
        "Timestamp": timestamp if timestamp is not None else format_timestamp(utc_now()),
        "SignatureMethod": SIGNATURE_METHOD,
        "SignatureType": "",
        "SignatureVersion": SIGNATURE_VERSION,
        "SignatureNonce": nonce if nonce is not None else new_nonce(),
        "AccessKeyId": key_id,
    })
    query.setdefault("RegionId", region)
    query.pop("Signature", None)
    query["Signature"] = signature(method, query, secret)
    return query


def signed_url(domain, region, network, key_id, secret, action, params=None,
               method="POST", **kwargs):
    """Complete https URL of a signed call."""
    query = signed_params(action, region, key_id, secret, params, method=method, **kwargs)
    return "https://%s/?%s" % (host_for(region, network, domain), form_encode(query))
