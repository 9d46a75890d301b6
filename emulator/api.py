"""Checks and answers one API request the way the service does.

Nothing here touches sockets: a request is a plain record and the answer is
a status, a body and a content type, so the rules can be tested directly.
"""

import datetime
import hmac
import json
import re
import threading
import traceback
import urllib.parse
import uuid
from dataclasses import dataclass, field

import signing

TIMESTAMP_WINDOW = datetime.timedelta(minutes=15)
JSON_TYPE = "application/json;charset=utf-8"

# Parameters every call must carry, in the order they are checked.
COMMON_PARAMETERS = ("Format", "Version", "AccessKeyId", "SignatureMethod",
                     "SignatureVersion", "SignatureNonce", "Timestamp", "Action",
                     "RegionId", "Signature")
# Every parameter that signing adds; SignatureType is the one sent empty.
SIGNING_PARAMETERS = frozenset(COMMON_PARAMETERS + ("SignatureType",))
# The parameters each action takes besides the signing ones. Creation also
# takes the numbered Taint.N.* and Tag.N.* items (see _numbered).
ACTION_PARAMETERS = {
    "CreateVirtualNode": frozenset((
        "Name", "VSwitchId", "SecurityGroupId", "ResourceGroupId", "ClusterDomain",
        "ClusterDNS", "CustomResources", "KubeConfig", "TlsBootstrapEnabled")),
    "UpdateVirtualNode": frozenset((
        "VirtualNodeId", "Name", "VSwitchId", "SecurityGroupId", "ResourceGroupId",
        "ClusterDomain", "ClusterDNS", "CustomResources")),
    "DeleteVirtualNode": frozenset(("VirtualNodeId",)),
    "DescribeVirtualNodes": frozenset(("Status", "VirtualNodeIds")),
}
TAKES_NUMBERED = frozenset(("CreateVirtualNode",))
TAINT_EFFECTS = ("NoSchedule", "PreferNoSchedule", "NoExecute")
_NUMBERED = re.compile(r"^(Taint|Tag)\.([1-9][0-9]{0,8})\.([A-Za-z]+)$")
# Standard Base64 with its padding, nothing else (no line breaks).
_BASE64 = re.compile(r"^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?\Z")
_NUMBERED_FIELDS = {"Taint": ("Key", "Value", "Effect"), "Tag": ("Key", "Value")}
_NONCE = re.compile(r"[0-9a-f]{32}", re.ASCII)


@dataclass
class Request:
    method: str
    target: str                                   # request target as received
    headers: list = field(default_factory=list)   # [(name, value)] in order
    body: bytes = b""

    def header(self, name):
        lower = name.lower()
        for key, value in self.headers:
            if key.lower() == lower:
                return value
        return None

    @property
    def path(self):
        """Everything before the first "?", as sent. A URL parser would read
        "//x/?..." as host "x" and path "/", letting a wrong target pass."""
        return self.target.partition("?")[0]

    @property
    def raw_query(self):
        return self.target.partition("?")[2]

    @property
    def host_name(self):
        """Host header without port, lower case."""
        host = (self.header("Host") or "").strip().lower()
        if host.startswith("["):
            return host.split("]")[0] + "]"
        return host.rsplit(":", 1)[0] if ":" in host else host


@dataclass
class Answer:
    status: int
    body: bytes
    content_type: str = JSON_TYPE
    request_id: str = ""
    headers: tuple = ()                           # further (name, value) pairs


def new_request_id():
    return str(uuid.uuid4()).upper()


class ApiError(Exception):
    def __init__(self, status, code, message, headers=()):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message
        self.headers = tuple(headers)


def missing(name):
    return ApiError(400, "MissingParameter",
                    'The input parameter "%s" that is mandatory for processing this request '
                    'is not supplied.' % name)


def invalid(name, why=""):
    text = 'The specified parameter "%s" is not valid.' % name
    return ApiError(400, "InvalidParameter", text + (" " + why if why else ""))


def not_found(node_id):
    return ApiError(404, "InvalidVirtualNodeId.NotFound",
                    'The specified virtual node "%s" does not exist.' % node_id)


def _json(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def _parse_pairs(text, what):
    try:
        pairs = urllib.parse.parse_qsl(text, keep_blank_values=True, errors="strict")
    except (UnicodeDecodeError, ValueError):
        raise ApiError(400, "InvalidParameter", "The %s is not valid UTF-8." % what)
    params = {}
    for key, value in pairs:
        if key in params:
            raise invalid(key, "The parameter is given more than once.")
        params[key] = value
    return params


def _canonical_pairs(text, what):
    """The parameters of a query string or form body, which must be exactly
    their form encoding: keys in ascending byte order, each byte outside
    A-Z a-z 0-9 "-_.~" as %XX in upper-case hex, a space as "+". The service
    would read other spellings too; refusing them keeps a client's encoding
    mistake from passing unseen, since the signature covers only the decoded
    values."""
    params = _parse_pairs(text, what)
    canonical = signing.form_encode(params)
    if text != canonical:
        raise ApiError(400, "InvalidParameter.Encoding",
                       "The %s is not the form encoding of its parameters; expected %s"
                       % (what, canonical))
    return params


class NonceBook:
    """Nonces seen per access key, forgotten once their request could no
    longer pass the timestamp check anyway."""

    def __init__(self, keep):
        self._keep = keep
        self._seen = {}
        self._lock = threading.Lock()
        self._inserts = 0

    def first_use(self, key_id, nonce, now):
        """Records the nonce; False when it was seen before."""
        with self._lock:
            entry = (key_id, nonce)
            expiry = self._seen.get(entry)
            if expiry is not None and expiry > now:
                return False
            self._seen[entry] = now + self._keep
            self._inserts += 1
            if self._inserts % 4096 == 0:
                self._seen = {k: v for k, v in self._seen.items() if v > now}
            return True


class Api:
    """The service: verification of calls and the four actions.

    keys maps access key id to secret; regions are the region ids served.
    """

    def __init__(self, store, keys, regions, clock=signing.utc_now, allow_replay=False):
        self.store = store
        # Benchmarks fetch one signed URL many times with curl; everything
        # else insists on a fresh nonce per call.
        self.allow_replay = allow_replay
        self.keys = dict(keys)
        self.regions = list(regions)
        self._clock = clock
        # A request stays acceptable while its timestamp is within the window
        # on either side of now, so a nonce must be remembered twice as long.
        keep = 2 * TIMESTAMP_WINDOW + datetime.timedelta(minutes=1)
        self._nonces = NonceBook(keep.total_seconds())
        self._actions = {
            "CreateVirtualNode": self._create,
            "UpdateVirtualNode": self._update,
            "DeleteVirtualNode": self._delete,
            "DescribeVirtualNodes": self._describe,
        }

    def handle(self, request):
        request_id = new_request_id()
        try:
            params = self._verify(request)
            _check_action_parameters(params["Action"], params)
            body = self._actions[params["Action"]](params)
            body["RequestId"] = request_id
            if "VirtualNodes" in body:
                return self._listing_answer(body, request_id)
            return Answer(200, _json(body), request_id=request_id)
        except ApiError as err:
            return self.error_answer(request, err, request_id)
        except Exception:  # a fault of the emulator itself: answer like the service would
            traceback.print_exc()
            return self.error_answer(request, ApiError(
                500, "InternalError", "The request processing has failed due to some unknown "
                "error, exception or failure."), request_id)

    def error_answer(self, request, err, request_id=None):
        request_id = request_id or new_request_id()
        body = {
            "RequestId": request_id,
            "HostId": request.host_name or "tarn.localhost",
            "Code": err.code,
            "Message": err.message,
            "Recommend": "https://api.localhost/troubleshoot?q=" + err.code,
        }
        return Answer(err.status, _json(body), request_id=request_id, headers=err.headers)

    # -- verification ----------------------------------------------------

    def _verify(self, request):
        if request.method not in ("GET", "POST"):
            raise ApiError(405, "UnsupportedHTTPMethod",
                           "The HTTP method %s is not supported." % request.method,
                           headers=[("Allow", "GET, POST")])
        if request.path != "/":
            raise ApiError(404, "InvalidURL.NotFound",
                           'The path "%s" is not found; calls go to "/".' % request.path)
        params = _canonical_pairs(request.raw_query, "query string")
        content_type = (request.header("Content-Type") or "").split(";")[0].strip().lower()
        if request.body and content_type == "application/x-www-form-urlencoded":
            try:
                form = _canonical_pairs(request.body.decode("utf-8"), "form body")
            except UnicodeDecodeError:
                raise ApiError(400, "InvalidParameter", "The form body is not valid UTF-8.")
            params.update(form)

        for name in COMMON_PARAMETERS:
            if not params.get(name):
                raise missing(name)
        # Signed by every client, with an empty value for access keys (other
        # values name other credential kinds, which this service does not take).
        if "SignatureType" not in params:
            raise missing("SignatureType")
        if params["SignatureType"] != "":
            raise invalid("SignatureType", "Calls signed with an access key send it empty.")
        if params["Format"] != "JSON":
            raise invalid("Format", "Only JSON answers are served.")
        if not _NONCE.fullmatch(params["SignatureNonce"]):
            raise invalid("SignatureNonce", "It must be 32 lower-case hex digits.")
        if params["SignatureMethod"] != signing.SIGNATURE_METHOD:
            raise invalid("SignatureMethod")
        if params["SignatureVersion"] != signing.SIGNATURE_VERSION:
            raise invalid("SignatureVersion")

        stamp = signing.parse_timestamp(params["Timestamp"])
        if stamp is None:
            raise ApiError(400, "InvalidTimeStamp.Format",
                           "Specified time stamp or date value is not well formatted.")
        now = self._clock()
        if abs(now - stamp) > TIMESTAMP_WINDOW:
            raise ApiError(400, "InvalidTimeStamp.Expired",
                           "Specified time stamp or date value is expired.")

        secret = self.keys.get(params["AccessKeyId"])
        if secret is None:
            raise ApiError(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.")
        signed = {k: v for k, v in params.items() if k != "Signature"}
        to_sign = signing.string_to_sign(request.method, signed)
        expected = signing.hmac_sha1(to_sign, secret + "&")
        if not hmac.compare_digest(expected.encode(), params["Signature"].encode("utf-8")):
            raise ApiError(400, "SignatureDoesNotMatch",
                           "Specified signature is not matched with our calculation. "
                           "server string to sign is:" + to_sign)
        if not self._nonces.first_use(params["AccessKeyId"], params["SignatureNonce"],
                                      now.timestamp()) and not self.allow_replay:
            raise ApiError(400, "SignatureNonceUsed", "Specified signature nonce was used already.")

        if params["Version"] != signing.API_VERSION:
            raise ApiError(400, "InvalidVersion", "Specified parameter Version is not valid.")
        region = params["RegionId"]
        if region not in self.regions:
            raise ApiError(400, "InvalidRegionId",
                           'The specified region "%s" is not served here.' % region)
        # Host names compare without regard to case; host_name is lower case.
        allowed = (signing.host_for(region, "", "localhost").lower(),
                   signing.host_for(region, "vpc", "localhost").lower())
        if request.host_name not in allowed:
            raise ApiError(400, "InvalidRegionId",
                           'The region "%s" of the call does not match the endpoint "%s".'
                           % (region, request.host_name))
        if params["Action"] not in self._actions:
            raise ApiError(404, "InvalidAction.NotFound",
                           "Specified api is not found, please check your url and method.")
        return params

    # -- actions ---------------------------------------------------------

    def _create(self, params):
        # The client always sends TlsBootstrapEnabled, as "true" or "false".
        for name in ("VSwitchId", "SecurityGroupId", "KubeConfig", "TlsBootstrapEnabled"):
            if not params.get(name):
                raise missing(name)
        vswitch_ids = _vswitch_list(params["VSwitchId"])
        kubeconfig = params["KubeConfig"]
        if not _BASE64.match(kubeconfig):
            raise invalid("KubeConfig", "It must be Base64 text.")
        tls = params["TlsBootstrapEnabled"]
        if tls not in ("true", "false"):
            raise invalid("TlsBootstrapEnabled", 'It must be "true" or "false".')
        numbered = _numbered(params)
        spec = {
            "KubeConfig": kubeconfig,
            "TlsBootstrapEnabled": tls,
            "Taints": numbered["Taint"],
            "Tags": numbered["Tag"],
        }
        for name in ("ClusterDomain", "ClusterDNS", "CustomResources"):
            if name in params:
                spec[name] = params[name]
        node_id = self.store.create(params["RegionId"], params.get("Name", ""), vswitch_ids,
                                    params["SecurityGroupId"], params.get("ResourceGroupId", ""),
                                    spec)
        return {"RequestId": "", "VirtualNodeId": node_id}

    def _update(self, params):
        node_id = _required(params, "VirtualNodeId")
        changes = {k: params[k] for k in ("Name", "SecurityGroupId", "ResourceGroupId",
                                          "ClusterDomain", "ClusterDNS", "CustomResources")
                   if params.get(k)}
        if params.get("VSwitchId"):
            changes["VSwitchIds"] = _vswitch_list(params["VSwitchId"])
        if not self.store.update(params["RegionId"], node_id, changes):
            raise not_found(node_id)
        return {"RequestId": ""}

    def _delete(self, params):
        node_id = _required(params, "VirtualNodeId")
        if not self.store.delete(params["RegionId"], node_id):
            raise not_found(node_id)
        return {"RequestId": ""}

    def _describe(self, params):
        ids = None
        if params.get("VirtualNodeIds"):
            try:
                ids = json.loads(params["VirtualNodeIds"])
            except ValueError:
                ids = None
            if not isinstance(ids, list) or not all(isinstance(i, str) for i in ids):
                raise invalid("VirtualNodeIds", "It must be a JSON array of ids.")
        count, nodes = self.store.listing(params["RegionId"], ids, params.get("Status") or None)
        return {"TotalCount": count, "VirtualNodes": nodes}

    @staticmethod
    def _listing_answer(body, request_id):
        # The node array comes serialized (and cached) from the store; only
        # the envelope is written per call.
        head = _json({"TotalCount": body["TotalCount"], "NextToken": "", "RequestId": request_id})
        data = b"".join((head[:-1], b',"VirtualNodes":', body["VirtualNodes"], b"}"))
        return Answer(200, data, request_id=request_id)


def _required(params, name):
    if not params.get(name):
        raise missing(name)
    return params[name]


def _vswitch_list(text):
    ids = [part.strip() for part in text.split(",")]
    if not all(ids):
        raise invalid("VSwitchId", "It must be a comma-separated list of vSwitch ids.")
    return ids


def _check_action_parameters(action, params):
    """Refuses parameters the action does not take and empty values. The
    client leaves empty fields out, so an empty value is a client fault
    rather than an absent parameter; only SignatureType and the parts of
    numbered items are sent empty (those follow their own rules)."""
    taken = ACTION_PARAMETERS[action]
    for name in sorted(params, key=lambda k: k.encode("utf-8")):
        if name in SIGNING_PARAMETERS:
            continue
        if action in TAKES_NUMBERED and name.startswith(("Taint.", "Tag.")):
            continue
        if name not in taken:
            raise invalid(name, "%s does not take this parameter." % action)
        if params[name] == "":
            raise invalid(name, "It must not be empty; a parameter without a value is left out.")


def _numbered(params):
    """Taint.N.* and Tag.N.* parameters as lists in the order of N.

    Items are numbered 1, 2, ... without gaps or leading zeros, and each
    carries all its parts (Key, Value, Effect for a taint; Key, Value for a
    tag), an empty value included, as the client sends them.
    """
    found = {"Taint": {}, "Tag": {}}
    for name in sorted(params, key=lambda k: k.encode("utf-8")):
        value = params[name]
        if not name.startswith(("Taint.", "Tag.")):
            continue
        match = _NUMBERED.match(name)
        if not match or match.group(3) not in _NUMBERED_FIELDS[match.group(1)]:
            raise invalid(name, "Items are named KIND.N.PART with N = 1, 2, ... "
                                "written without leading zeros.")
        kind, number, part = match.group(1), int(match.group(2)), match.group(3)
        found[kind].setdefault(number, {})[part] = value
    result = {}
    for kind, entries in found.items():
        items = []
        for expected, number in enumerate(sorted(entries), 1):
            entry = entries[number]
            if number != expected:
                first = next(p for p in _NUMBERED_FIELDS[kind] if p in entry)
                raise invalid("%s.%d.%s" % (kind, number, first),
                              "%s items are numbered 1, 2, ... without gaps; %s.%d is missing."
                              % (kind, kind, expected))
            for part in _NUMBERED_FIELDS[kind]:
                if part not in entry:
                    raise missing("%s.%d.%s" % (kind, number, part))
            if not entry["Key"]:
                raise invalid("%s.%d.Key" % (kind, number), "A key must not be empty.")
            if kind == "Taint" and entry["Effect"] not in TAINT_EFFECTS:
                raise invalid("Taint.%d.Effect" % number,
                              "It must be one of %s." % ", ".join(TAINT_EFFECTS))
            items.append({p: entry[p] for p in _NUMBERED_FIELDS[kind]})
        result[kind] = items
    return result
