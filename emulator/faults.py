"""Faults that tests ask for over the control path, and the bodies they send.

A fault is queued with a count and applies to that many following API
requests; queued faults are used in the order they were queued.
"""

import json
import random
import threading

import signing
import store

# Fault name -> {option: (type, default)}; "count" is common to all.
FAULTS = {
    "slow": {"seconds": (float, 1.0)},
    "never": {"seconds": (float, 600.0)},
    "stall-body": {"seconds": (float, 600.0), "bytes": (int, 0)},
    "reset": {},
    "close": {},
    "status": {"status": (int, 503)},
    "non-json-error": {},
    "control-characters": {},
    "truncated-json": {},
    "invalid-json": {},
    "wrong-types": {},
    "null": {},
    "huge": {"bytes": (int, 20 * 1024 * 1024)},
    "huge-list": {"nodes": (int, 50000)},
}


class FaultError(ValueError):
    pass


def parse_fault(spec):
    """Validates a control request body; returns (count, fault dict)."""
    if not isinstance(spec, dict):
        raise FaultError("the body must be a JSON object")
    name = spec.get("fault")
    if name not in FAULTS:
        raise FaultError("unknown fault %r; known: %s" % (name, ", ".join(sorted(FAULTS))))
    count = spec.get("count", 1)
    if not isinstance(count, int) or isinstance(count, bool) or count < 1:
        raise FaultError("count must be a positive integer")
    fault = {"fault": name}
    options = FAULTS[name]
    for key, value in spec.items():
        if key in ("fault", "count"):
            continue
        if key not in options:
            raise FaultError("fault %s takes no option %r" % (name, key))
    for key, (kind, default) in options.items():
        value = spec.get(key, default)
        if isinstance(value, bool) or not isinstance(value, (int, float)) or value < 0:
            raise FaultError("%s must be a non-negative number" % key)
        fault[key] = kind(value)
    if name == "status" and not 100 <= fault["status"] <= 599:
        raise FaultError("status must be an HTTP status code")
    return count, fault


class FaultQueue:
    def __init__(self):
        self._lock = threading.Lock()
        self._queue = []  # [count, fault]

    def add(self, count, fault):
        with self._lock:
            self._queue.append([count, fault])

    def clear(self):
        with self._lock:
            self._queue.clear()

    def take(self):
        """The fault for the next API request, or None."""
        with self._lock:
            if not self._queue:
                return None
            entry = self._queue[0]
            entry[0] -= 1
            if entry[0] == 0:
                self._queue.pop(0)
            return entry[1]

    def pending(self):
        with self._lock:
            return [dict(f, count=c) for c, f in self._queue]


def html_status_body(status, reason):
    return ("<html>\r\n<head><title>%d %s</title></head>\r\n<body>\r\n"
            "<center><h1>%d %s</h1></center>\r\n</body>\r\n</html>\r\n"
            % (status, reason, status, reason)).encode("ascii")


# An error answer whose texts would drive a terminal printed as they are:
# clear the screen, set the window title, colour the text, and a carriage
# return before a made-up line.
CONTROL_CHARACTER_HEADER = ("X-Note", "a\x1b[5mb")


def control_character_body(request_id):
    return json.dumps({
        "RequestId": request_id,
        "HostId": "tarn.localhost",
        "Code": "Bad\x1b[2J",
        "Message": "oops \x1b]0;PWNED\x07\x1b[31mRED\x1b[0m\r\nFAKE: line",
        "Recommend": "see \u009b31m",
    }).encode("ascii")


def invalid_json_body(request_id):
    # A trailing comma and an unclosed array: no JSON reader accepts this.
    return ('{"RequestId":"%s","TotalCount":1,"VirtualNodes":[{"VirtualNodeId":"vnd-0",}'
            % request_id).encode("ascii")


def wrong_types_body(answer_body, request_id):
    """A listing whose numbers are texts: TotalCount as a string and every
    event Count as "x". Built from the real listing when there is one."""
    try:
        data = json.loads(answer_body)
    except ValueError:
        data = None
    if not isinstance(data, dict) or not isinstance(data.get("VirtualNodes"), list):
        data = {"TotalCount": 0, "NextToken": "", "RequestId": request_id, "VirtualNodes": []}
    nodes = data["VirtualNodes"]
    if not any(node.get("Events") for node in nodes):
        sample = store.generate_kelps(1, ["cn-lakeside"], signing.utc_now(), rng_seed=7)[0]
        sample["Events"] = sample["Events"] or [store.make_event(
            sample["VirtualNodeName"], "NodeReady", "ready", signing.utc_now())]
        nodes.append(sample)
    for node in nodes:
        for event in node.get("Events") or []:
            event["Count"] = "x"
    data["TotalCount"] = str(len(nodes))
    return json.dumps(data, separators=(",", ":")).encode("utf-8")


_garbage_block = None
_garbage_lock = threading.Lock()


def garbage_block():
    """1 MiB of printable bytes that are not JSON."""
    global _garbage_block
    with _garbage_lock:
        if _garbage_block is None:
            rng = random.Random(99)
            alphabet = b"abcdefghijklmnopqrstuvwxyz{}[]:,\"0123456789 \n<>&"
            _garbage_block = b"!" + bytes(rng.choice(alphabet) for _ in range(1024 * 1024 - 1))
        return _garbage_block


_huge_lists = {}
_huge_lock = threading.Lock()


def huge_list_nodes(count, region):
    """(count, serialized node array) of count generated nodes; the last
    one made is kept for the next call."""
    with _huge_lock:
        cached = _huge_lists.get((count, region))
        if cached is None:
            kelps = store.generate_kelps(count, [region], signing.utc_now(), rng_seed=count)
            cached = (count, json.dumps(kelps, separators=(",", ":")).encode("utf-8"))
            _huge_lists.clear()
            _huge_lists[(count, region)] = cached
        return cached
