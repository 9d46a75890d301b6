"""The in-memory store of virtual nodes.

Each node is kept as {"kelp": <the record the API returns>, "spec": <create
parameters that the API does not return>}. The "kelp" dict holds exactly the
keys of the answer, in answer order, so listings serialize it as it is.
"""

import datetime
import hashlib
import json
import os
import random
import secrets
import tempfile
import threading

import signing

# Keys of a virtual node and of one of its events, in the order answers use.
KELP_KEYS = (
    "VirtualNodeId", "VirtualNodeName", "RegionId", "ResourceGroupId",
    "SecurityGroupId", "VpcId", "VSwitchIds", "Status", "ClusterId", "Cpu",
    "Memeory", "CreationTime", "EniInstanceId", "VirtualNodeVSwitchId",
    "VirtualNodeSecurityGroupId", "Events", "InternetIp", "IntranetIp", "Tags",
    "ZoneId",
)
EVENT_KEYS = ("Name", "Type", "Count", "FirstTimestamp", "LastTimestamp", "Message", "Reason")

DEFAULT_RESOURCE_GROUP = "rg-default"


def _digest(text, length):
    return hashlib.md5(text.encode("utf-8")).hexdigest()[:length]


def vpc_of(vswitch_id):
    # A vSwitch always belongs to the same VPC and zone.
    return "vpc-" + _digest("vpc/" + vswitch_id, 20)


def zone_of(region, vswitch_id):
    return "%s-%s" % (region, "abcd"[int(_digest("zone/" + vswitch_id, 2), 16) % 4])


def cluster_of(kubeconfig):
    # Nodes joined with the same kubeconfig belong to the same cluster.
    return "c" + _digest("cluster/" + kubeconfig, 32)


def make_event(node_name, reason, message, when, kind="Normal", count=1, first=None):
    return {
        "Name": "%s.%s" % (node_name, secrets.token_hex(8)),
        "Type": kind,
        "Count": count,
        "FirstTimestamp": signing.format_timestamp(first or when),
        "LastTimestamp": signing.format_timestamp(when),
        "Message": message,
        "Reason": reason,
    }


def make_kelp(node_id, name, region, vswitch_ids, security_group_id, resource_group_id,
              cluster_id, status, created, tags, ips):
    first = vswitch_ids[0]
    return {
        "VirtualNodeId": node_id,
        "VirtualNodeName": name,
        "RegionId": region,
        "ResourceGroupId": resource_group_id,
        "SecurityGroupId": security_group_id,
        "VpcId": vpc_of(first),
        "VSwitchIds": list(vswitch_ids),
        "Status": status,
        "ClusterId": cluster_id,
        "Cpu": "1000",
        "Memeory": "4000Gi",
        "CreationTime": signing.format_timestamp(created),
        "EniInstanceId": "eni-" + secrets.token_hex(10),
        "VirtualNodeVSwitchId": first,
        "VirtualNodeSecurityGroupId": security_group_id,
        "Events": [],
        "InternetIp": ips[0],
        "IntranetIp": ips[1],
        "Tags": [dict(t) for t in tags],
        "ZoneId": zone_of(region, first),
    }


def _ips(rng):
    # Documentation and private ranges: these are texts only, never dialled.
    return ("203.0.113.%d" % rng.randint(1, 254),
            "192.168.%d.%d" % (rng.randint(0, 255), rng.randint(1, 254)))


class Store:
    """Virtual nodes by id, in creation order. Thread-safe.

    clock returns the current aware UTC datetime; ready_after is the number
    of seconds a created node stays "Pending" before it reads "Running".
    """

    def __init__(self, clock=signing.utc_now, ready_after=0.0):
        self._clock = clock
        self._ready_after = ready_after
        self._lock = threading.RLock()
        self._nodes = {}      # id -> {"kelp": ..., "spec": ...}
        self._pending = {}    # id -> epoch seconds at which it becomes Running
        self._version = 0
        self._listing_cache = {}
        self._cache_version = -1

    # -- changes ---------------------------------------------------------

    def _changed(self):
        self._version += 1

    def create(self, region, name, vswitch_ids, security_group_id, resource_group_id, spec):
        """Adds a node in status "Pending"; returns its id."""
        now = self._clock()
        node_id = "vnd-" + secrets.token_hex(10)
        kelp = make_kelp(node_id, name or node_id, region, vswitch_ids, security_group_id,
                         resource_group_id or DEFAULT_RESOURCE_GROUP,
                         cluster_of(spec.get("KubeConfig", "")), "Pending", now,
                         spec.get("Tags", []), _ips(random.Random(node_id)))
        kelp["Events"].append(make_event(kelp["VirtualNodeName"], "Created",
                                         "Created virtual node %s" % node_id, now))
        with self._lock:
            self._nodes[node_id] = {"kelp": kelp, "spec": dict(spec)}
            self._pending[node_id] = now.timestamp() + self._ready_after
            self._changed()
        return node_id

    def update(self, region, node_id, changes):
        """Applies changes (API parameter name -> value); False when unknown."""
        with self._lock:
            node = self._get(region, node_id)
            if node is None:
                return False
            kelp, spec = node["kelp"], node["spec"]
            if "Name" in changes:
                kelp["VirtualNodeName"] = changes["Name"]
            if "VSwitchIds" in changes:
                ids = changes["VSwitchIds"]
                kelp["VSwitchIds"] = list(ids)
                kelp["VirtualNodeVSwitchId"] = ids[0]
                kelp["VpcId"] = vpc_of(ids[0])
                kelp["ZoneId"] = zone_of(region, ids[0])
            if "SecurityGroupId" in changes:
                kelp["SecurityGroupId"] = changes["SecurityGroupId"]
                kelp["VirtualNodeSecurityGroupId"] = changes["SecurityGroupId"]
            if "ResourceGroupId" in changes:
                kelp["ResourceGroupId"] = changes["ResourceGroupId"]
            for key in ("ClusterDomain", "ClusterDNS", "CustomResources"):
                if key in changes:
                    spec[key] = changes[key]
            kelp["Events"].append(make_event(kelp["VirtualNodeName"], "Updated",
                                             "Updated virtual node configuration",
                                             self._clock()))
            self._changed()
            return True

    def delete(self, region, node_id):
        with self._lock:
            if self._get(region, node_id) is None:
                return False
            del self._nodes[node_id]
            self._pending.pop(node_id, None)
            self._changed()
            return True

    def clear(self):
        with self._lock:
            self._nodes.clear()
            self._pending.clear()
            self._changed()

    def _get(self, region, node_id):
        node = self._nodes.get(node_id)
        if node is None or node["kelp"]["RegionId"] != region:
            return None
        return node

    def _promote(self):
        """Turns pending nodes whose time has come to "Running"."""
        if not self._pending:
            return
        now = self._clock()
        due = [i for i, t in self._pending.items() if t <= now.timestamp()]
        for node_id in due:
            del self._pending[node_id]
            kelp = self._nodes[node_id]["kelp"]
            kelp["Status"] = "Running"
            kelp["Events"].append(make_event(kelp["VirtualNodeName"], "NodeReady",
                                             "Virtual node %s is ready" % node_id, now))
        if due:
            self._changed()

    # -- queries ---------------------------------------------------------

    def listing(self, region, ids=None, status=None):
        """(count, JSON array text as bytes) of the nodes in region, filtered.

        Listings without an id filter are cached until the store changes, so
        repeated large listings cost one serialization.
        """
        with self._lock:
            self._promote()
            if ids is None:
                if self._cache_version != self._version:
                    self._listing_cache.clear()
                    self._cache_version = self._version
                key = (region, status)
                cached = self._listing_cache.get(key)
                if cached is None:
                    cached = self._serialize(region, None, status)
                    self._listing_cache[key] = cached
                return cached
            return self._serialize(region, set(ids), status)

    def _serialize(self, region, ids, status):
        kelps = [n["kelp"] for n in self._nodes.values()
                 if n["kelp"]["RegionId"] == region
                 and (ids is None or n["kelp"]["VirtualNodeId"] in ids)
                 and (status is None or n["kelp"]["Status"] == status)]
        return len(kelps), json.dumps(kelps, ensure_ascii=False,
                                      separators=(",", ":")).encode("utf-8")

    def snapshot(self):
        """Deep copy of every node record, for inspection."""
        with self._lock:
            return json.loads(json.dumps(list(self._nodes.values())))

    def __len__(self):
        with self._lock:
            return len(self._nodes)

    # -- seeding and persistence ------------------------------------------

    def seed(self, count, regions, rng_seed=20240429):
        """Adds count realistic nodes spread over regions (deterministic)."""
        with self._lock:
            for kelp in generate_kelps(count, regions, self._clock(), rng_seed):
                self._nodes[kelp["VirtualNodeId"]] = {"kelp": kelp, "spec": {}}
            self._changed()

    def save(self, path):
        """Writes the store to path atomically (temp file, then rename)."""
        with self._lock:
            data = {"nodes": list(self._nodes.values()), "pending": self._pending}
            text = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
        directory = os.path.dirname(os.path.abspath(path))
        fd, tmp = tempfile.mkstemp(prefix=".store-", dir=directory)
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text)
                f.flush()
                os.fsync(f.fileno())
            os.replace(tmp, path)
        except BaseException:
            os.unlink(tmp)
            raise

    def load(self, path):
        """Replaces the store's contents with those saved in path. Raises
        StoreError, leaving the store as it was, when the file is not a
        store that save() could have written."""
        with open(path, "rb") as f:
            raw = f.read()
        try:
            data = json.loads(raw.decode("utf-8"))
        except ValueError as err:  # not UTF-8, or not JSON
            raise StoreError("not a JSON text (%s)" % err)
        nodes, pending = _saved_nodes(data)
        with self._lock:
            self._nodes = nodes
            self._pending = pending
            self._changed()


class StoreError(ValueError):
    """A saved store that cannot be loaded; the text says why."""


def _saved_nodes(data):
    """(nodes by id, pending times) from the object save() writes."""
    if not isinstance(data, dict) or not isinstance(data.get("nodes", []), list):
        raise StoreError('not a saved store: expected an object with a "nodes" array')
    nodes = {}
    for index, node in enumerate(data.get("nodes", [])):
        where = "node %d" % (index + 1)
        if not isinstance(node, dict) or not isinstance(node.get("kelp"), dict) \
                or not isinstance(node.get("spec"), dict):
            raise StoreError('%s: expected an object with objects "kelp" and "spec"' % where)
        kelp = node["kelp"]
        node_id = kelp.get("VirtualNodeId")
        if not isinstance(node_id, str) or not node_id:
            raise StoreError("%s: no VirtualNodeId" % where)
        where += " (%s)" % node_id
        lacking = [k for k in KELP_KEYS if k not in kelp]
        if lacking:
            raise StoreError("%s: no %s" % (where, ", ".join(lacking)))
        # The keys the store itself reads and changes must have their types.
        for key, kind in (("VirtualNodeName", str), ("RegionId", str), ("Status", str),
                          ("VSwitchIds", list), ("Events", list), ("Tags", list)):
            if not isinstance(kelp[key], kind):
                raise StoreError("%s: %s is not a JSON %s" % (
                    where, key, "text" if kind is str else "array"))
        if node_id in nodes:
            raise StoreError("%s: the id appears twice" % where)
        nodes[node_id] = node
    pending = data.get("pending", {})
    if not isinstance(pending, dict) or not all(
            isinstance(v, (int, float)) and not isinstance(v, bool) for v in pending.values()):
        raise StoreError('"pending" is not an object of times in seconds')
    return nodes, {k: float(v) for k, v in pending.items() if k in nodes}


_STATUSES = ("Running",) * 17 + ("Pending", "Pending", "Failed")
_TAG_CHOICES = (("env", ("prod", "staging", "dev")), ("team", ("core", "data", "web")),
                ("owner", ("alice", "bob", "carol")), ("tier", ("frontend", "backend")))
_EVENT_CHOICES = (
    ("Normal", "Starting", "Starting kubelet on virtual node"),
    ("Normal", "NodeReady", "Virtual node is ready"),
    ("Normal", "RegisteredNode", "Registered virtual node with the cluster"),
    ("Warning", "ImagePullBackOff", "Back-off pulling image \"registry.localhost/app:1.4\""),
    ("Warning", "NetworkUnavailable", "ENI attachment is taking longer than expected"),
)


def generate_kelps(count, regions, now, rng_seed=20240429):
    """count node records with varied, realistic contents."""
    rng = random.Random(rng_seed)
    clusters = ["c" + "%032x" % rng.getrandbits(128) for _ in range(4)]
    kelps = []
    for i in range(count):
        region = regions[i % len(regions)]
        node_id = "vnd-%020x" % rng.getrandbits(80)
        vswitches = ["vsw-%020x" % rng.getrandbits(80) for _ in range(rng.choice((1, 1, 2)))]
        created = now - datetime.timedelta(seconds=rng.randint(60, 400 * 86400))
        tags = [{"Key": k, "Value": rng.choice(v)}
                for k, v in rng.sample(_TAG_CHOICES, rng.choice((0, 0, 1, 1, 2)))]
        kelp = make_kelp(node_id, "virtual-node-%05d" % i, region, vswitches,
                         "sg-%020x" % rng.getrandbits(80),
                         rng.choice((DEFAULT_RESOURCE_GROUP, "rg-%016x" % rng.getrandbits(64))),
                         rng.choice(clusters), rng.choice(_STATUSES), created, tags, _ips(rng))
        kelp["EniInstanceId"] = "eni-%020x" % rng.getrandbits(80)
        for _ in range(rng.choice((0, 0, 1, 1, 2))):
            kind, reason, message = rng.choice(_EVENT_CHOICES)
            first = min(created + datetime.timedelta(seconds=rng.randint(0, 3600)), now)
            last = first + datetime.timedelta(seconds=rng.randint(0, 86400))
            event = make_event(kelp["VirtualNodeName"], reason, message, min(last, now),
                               kind=kind, count=rng.randint(1, 12), first=first)
            event["Name"] = "%s.%016x" % (kelp["VirtualNodeName"], rng.getrandbits(64))
            kelp["Events"].append(event)
        kelp["Events"].sort(key=lambda e: e["FirstTimestamp"])
        kelps.append(kelp)
    return kelps
