"""A stand-in Kubernetes API server for the end-to-end tests.

It speaks just enough of the API for the real kubectl to label, apply
(create and re-apply, multi-document files), get (including JSONPath
output), and delete objects: discovery of the API groups, an OpenAPI v2
answer that lets kubectl skip schema validation, in-memory objects with
NotFound and AlreadyExists answers shaped like a real server's, JSON merge
and strategic merge patches, and a token controller that fills the token of
service-account token Secrets some time after they are made (token_delay
seconds, never when None), as a real cluster's controller does. A test can
make the server refuse single requests (`refuse`) and add a warning to
every answer (`warning`), which kubectl prints on its standard error.

Plain HTTP on 127.0.0.1 only. Run it inside a test with ApiServer().start(),
or on its own with `python3 kube_apiserver.py [--port N] [--beta-crds] [--token-delay S]`.
"""

import argparse
import base64
import copy
import json
import secrets
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

VERBS = ["create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"]


class Resource:
    def __init__(self, group, versions, plural, kind, namespaced, short_names=()):
        self.group = group
        self.versions = versions
        self.plural = plural
        self.kind = kind
        self.namespaced = namespaced
        self.short_names = list(short_names)

    def qualified(self):
        """The resource name a real server uses in its messages."""
        return self.plural if not self.group else f"{self.plural}.{self.group}"

    def api_version(self, version):
        return version if not self.group else f"{self.group}/{version}"


def resources(beta_crds):
    crd_versions = ["v1", "v1beta1"] if beta_crds else ["v1"]
    return [
        Resource("", ["v1"], "namespaces", "Namespace", False, ["ns"]),
        Resource("", ["v1"], "secrets", "Secret", True),
        Resource("", ["v1"], "serviceaccounts", "ServiceAccount", True, ["sa"]),
        Resource("", ["v1"], "configmaps", "ConfigMap", True, ["cm"]),
        Resource("", ["v1"], "services", "Service", True, ["svc"]),
        Resource("", ["v1"], "pods", "Pod", True, ["po"]),
        Resource("", ["v1"], "endpoints", "Endpoints", True, ["ep"]),
        Resource("apps", ["v1"], "deployments", "Deployment", True, ["deploy"]),
        Resource("rbac.authorization.k8s.io", ["v1"], "clusterroles", "ClusterRole", False),
        Resource("rbac.authorization.k8s.io", ["v1"], "clusterrolebindings", "ClusterRoleBinding", False),
        Resource("apiextensions.k8s.io", crd_versions, "customresourcedefinitions",
                 "CustomResourceDefinition", False, ["crd", "crds"]),
        Resource("admissionregistration.k8s.io", ["v1"], "mutatingwebhookconfigurations",
                 "MutatingWebhookConfiguration", False),
    ]


# ClusterRoles every cluster has; setup labels them.
BUILT_IN_CLUSTER_ROLES = [
    "system:node",
    "system:node-proxier",
    "system:certificates.k8s.io:certificatesigningrequests:nodeclient",
    "system:certificates.k8s.io:certificatesigningrequests:selfnodeclient",
]


def merge_patch(target, patch):
    """RFC 7386 JSON merge patch. Strategic merge directives ("$...") are
    dropped and lists are replaced, which is what these tests need."""
    if not isinstance(patch, dict):
        return copy.deepcopy(patch)
    result = copy.deepcopy(target) if isinstance(target, dict) else {}
    for key, value in patch.items():
        if key.startswith("$"):
            continue
        if value is None:
            result.pop(key, None)
        else:
            result[key] = merge_patch(result.get(key), value)
    return result


class Store:
    """In-memory objects keyed by (group, plural, namespace, name)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.objects = {}
        self.version = 100

    def next_version(self):
        self.version += 1
        return str(self.version)


class ApiServer:
    def __init__(self, port=0, beta_crds=False, token_delay=0.0):
        self.resources = resources(beta_crds)
        self.store = Store()
        self.token_delay = token_delay
        self.refusals = {}  # (method, plural, name) -> (code, reason)
        self.warning = None
        self.requests = []  # (method, path, query, content type), in order
        for name in BUILT_IN_CLUSTER_ROLES:
            self.put("rbac.authorization.k8s.io", "clusterroles", "", {
                "apiVersion": "rbac.authorization.k8s.io/v1", "kind": "ClusterRole",
                "metadata": {"name": name, "labels": {"kubernetes.io/bootstrapping": "rbac-defaults"}},
                "rules": []})
        for name in ("default", "kube-system"):
            self.put("", "namespaces", "", {"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": name}})
        server = self

        class Handler(ApiHandler):
            api = server

        self.httpd = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def start(self):
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        if self.thread:
            self.thread.join(timeout=5)

    # Direct access for tests.
    def refuse(self, method, plural, name, code, reason):
        """Answers `method` on the object `name` of `plural` with an error
        Status of this code and reason instead of doing it."""
        self.refusals[(method, plural, name)] = (code, reason)

    def fill_token(self, key):
        """The token controller: fills the token of a service-account token
        Secret that is still there and has none."""
        with self.store.lock:
            obj = self.store.objects.get(key)
            data = obj.setdefault("data", {}) if obj else None
            if data is None or data.get("token"):
                return
            token = "eyJhbGciOiJSUzI1NiJ9." + secrets.token_urlsafe(24)
            data["token"] = base64.b64encode(token.encode()).decode()
            data["namespace"] = base64.b64encode(key[2].encode()).decode()
            data["ca.crt"] = base64.b64encode(b"stand-in CA").decode()
            obj["metadata"]["resourceVersion"] = self.store.next_version()

    def put(self, group, plural, namespace, obj):
        with self.store.lock:
            meta = obj.setdefault("metadata", {})
            meta.setdefault("uid", secrets.token_hex(8))
            meta.setdefault("creationTimestamp", time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()))
            meta["resourceVersion"] = self.store.next_version()
            if namespace:
                meta["namespace"] = namespace
            self.store.objects[(group, plural, namespace, meta["name"])] = obj

    def get(self, group, plural, namespace, name):
        with self.store.lock:
            obj = self.store.objects.get((group, plural, namespace, name))
            return copy.deepcopy(obj)

    def names(self, group, plural, namespace=""):
        with self.store.lock:
            return sorted(k[3] for k in self.store.objects if k[0] == group and k[1] == plural and k[2] == namespace)

    def find(self, group, version, plural):
        for r in self.resources:
            if r.group == group and r.plural == plural and version in r.versions:
                return r
        return None


def status(code, reason, message, details=None):
    body = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": message, "reason": reason, "code": code}
    if details:
        body["details"] = details
    return code, body


class ApiHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    api = None  # set by ApiServer

    def log_message(self, fmt, *args):  # keep test output clean
        pass

    # --- plumbing ---------------------------------------------------------

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send(self, code, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(code)
        if self.api.warning:
            self.send_header("Warning", f'299 - "{self.api.warning}"')
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self, method):
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query)
        body = self.read_body()  # always read, or a kept-alive connection gets garbled
        self.api.requests.append((method, parsed.path, parsed.query, self.headers.get("Content-Type", "")))
        try:
            code, answer = self.route(method, parsed.path, query, body)
        except Exception as e:  # a bug in the stand-in should show, not hang kubectl
            code, answer = status(500, "InternalError", f"stand-in server error: {e!r}")
        if isinstance(answer, tuple):
            self.send(code, answer[0], answer[1])
        else:
            self.send(code, answer)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_PATCH(self):
        self.handle_any("PATCH")

    def do_DELETE(self):
        self.handle_any("DELETE")

    # --- routing ----------------------------------------------------------

    def route(self, method, path, query, body):
        api = self.api
        parts = [p for p in path.split("/") if p]
        if method == "GET" and path == "/version":
            return 200, {"major": "1", "minor": "32", "gitVersion": "v1.32.0", "platform": "linux/amd64"}
        if method == "GET" and path == "/openapi/v2":
            # An empty document makes kubectl skip schema validation.
            return 200, (b"", "application/octet-stream")
        if path.startswith("/openapi"):
            return 404, (b"404 page not found\n", "text/plain")
        if method == "GET" and path == "/api":
            return 200, {"kind": "APIVersions", "versions": ["v1"],
                         "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0",
                                                         "serverAddress": f"127.0.0.1:{api.port}"}]}
        if method == "GET" and path == "/apis":
            return 200, self.group_list()
        if parts[:1] == ["api"] and len(parts) == 2 and method == "GET":
            return 200, self.resource_list("", parts[1])
        if parts[:1] == ["apis"] and len(parts) == 3 and method == "GET":
            return 200, self.resource_list(parts[1], parts[2])

        # /api/v1/[namespaces/NS/]PLURAL[/NAME] or /apis/G/V/[namespaces/NS/]PLURAL[/NAME]
        if parts[:1] == ["api"]:
            group, version, rest = "", parts[1], parts[2:]
        elif parts[:1] == ["apis"] and len(parts) >= 3:
            group, version, rest = parts[1], parts[2], parts[3:]
        else:
            return 404, (b"404 page not found\n", "text/plain")
        namespace = ""
        if len(rest) >= 3 and rest[0] == "namespaces":
            namespace, rest = rest[1], rest[2:]
        if not rest or len(rest) > 2:
            return 404, (b"404 page not found\n", "text/plain")
        resource = api.find(group, version, rest[0])
        if resource is None:
            return status(404, "NotFound", "the server could not find the requested resource")
        name = rest[1] if len(rest) == 2 else None
        target = name if name is not None or method != "POST" else json.loads(body or b"{}").get(
            "metadata", {}).get("name")
        refusal = api.refusals.get((method, resource.plural, target))
        if refusal:
            code, reason = refusal
            # The texts a real server gives for these reasons.
            verb = {"POST": "create", "DELETE": "delete", "PATCH": "patch", "PUT": "update"}.get(method, "get")
            text = {"AlreadyExists": "already exists", "NotFound": "not found",
                    "Forbidden": f'is forbidden: User "admin" cannot {verb} resource "{resource.plural}"'}
            return status(code, reason, f'{resource.qualified()} "{target}" {text.get(reason, reason)}',
                          {"name": target, "group": resource.group, "kind": resource.plural})
        if resource.namespaced != bool(namespace) and not (resource.namespaced and name is None and method == "GET"):
            return status(404, "NotFound", "the server could not find the requested resource")

        if name is None:
            if method == "GET":
                return self.list(resource, version, namespace, query)
            if method == "POST":
                return self.create(resource, version, namespace, body, query)
        else:
            if method == "GET":
                return self.read(resource, version, namespace, name)
            if method == "PATCH":
                return self.patch(resource, version, namespace, name, body, query)
            if method == "PUT":
                return self.replace(resource, version, namespace, name, body, query)
            if method == "DELETE":
                return self.delete(resource, version, namespace, name)
        return status(405, "MethodNotAllowed", f"the server does not allow this method on the requested resource")

    # --- discovery --------------------------------------------------------

    def group_list(self):
        groups = {}
        for r in self.api.resources:
            if r.group:
                groups.setdefault(r.group, [])
                for v in r.versions:
                    if v not in groups[r.group]:
                        groups[r.group].append(v)
        items = []
        for g, versions in groups.items():
            vs = [{"groupVersion": f"{g}/{v}", "version": v} for v in versions]
            items.append({"name": g, "versions": vs, "preferredVersion": vs[0]})
        return {"kind": "APIGroupList", "apiVersion": "v1", "groups": items}

    def resource_list(self, group, version):
        found = [r for r in self.api.resources if r.group == group and version in r.versions]
        if not found:
            return {"kind": "APIResourceList", "apiVersion": "v1",
                    "groupVersion": version if not group else f"{group}/{version}", "resources": []}
        entries = []
        for r in found:
            entry = {"name": r.plural, "singularName": r.kind.lower(), "namespaced": r.namespaced,
                     "kind": r.kind, "verbs": VERBS}
            if r.short_names:
                entry["shortNames"] = r.short_names
            entries.append(entry)
        return {"kind": "APIResourceList", "apiVersion": "v1",
                "groupVersion": found[0].api_version(version), "resources": entries}

    # --- objects ----------------------------------------------------------

    def not_found(self, resource, name):
        return status(404, "NotFound", f'{resource.qualified()} "{name}" not found',
                      {"name": name, "group": resource.group, "kind": resource.plural})

    def shown(self, resource, version, obj):
        obj = copy.deepcopy(obj)
        obj["apiVersion"] = resource.api_version(version)
        obj["kind"] = resource.kind
        return obj

    def store_object(self, resource, namespace, obj):
        """Completes an object as a real server would and stores it."""
        meta = obj.setdefault("metadata", {})
        if resource.kind == "Secret":
            # The API server turns stringData into Base64 data.
            data = obj.setdefault("data", {})
            for k, v in (obj.pop("stringData", None) or {}).items():
                data[k] = base64.b64encode(v.encode()).decode()
            # The token controller fills service-account token Secrets, a
            # little later, on a thread of its own.
            if (obj.get("type") == "kubernetes.io/service-account-token" and "token" not in data
                    and self.api.token_delay is not None):
                key = (resource.group, resource.plural, namespace, meta["name"])
                timer = threading.Timer(self.api.token_delay, self.api.fill_token, args=(key,))
                timer.daemon = True
                timer.start()
        if namespace:
            meta["namespace"] = namespace
        meta.setdefault("uid", secrets.token_hex(8))
        meta.setdefault("creationTimestamp", time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()))
        meta["resourceVersion"] = self.api.store.next_version()
        self.api.store.objects[(resource.group, resource.plural, namespace, meta["name"])] = obj

    def create(self, resource, version, namespace, body, query):
        obj = json.loads(body or b"{}")
        name = obj.get("metadata", {}).get("name")
        if not name:
            return status(422, "Invalid", f"{resource.kind} is invalid: metadata.name: Required value")
        key = (resource.group, resource.plural, namespace, name)
        with self.api.store.lock:
            if key in self.api.store.objects:
                return status(409, "AlreadyExists", f'{resource.qualified()} "{name}" already exists',
                              {"name": name, "group": resource.group, "kind": resource.plural})
            if "All" in query.get("dryRun", []):
                return 201, self.shown(resource, version, obj)
            self.store_object(resource, namespace, obj)
            return 201, self.shown(resource, version, obj)

    def read(self, resource, version, namespace, name):
        with self.api.store.lock:
            obj = self.api.store.objects.get((resource.group, resource.plural, namespace, name))
            if obj is None:
                return self.not_found(resource, name)
            return 200, self.shown(resource, version, obj)

    def list(self, resource, version, namespace, query):
        wanted = None
        for selector in query.get("fieldSelector", []):
            for term in selector.split(","):
                if term.startswith("metadata.name="):
                    wanted = term[len("metadata.name="):]
        with self.api.store.lock:
            items = [self.shown(resource, version, o) for (g, p, ns, n), o in sorted(self.api.store.objects.items())
                     if g == resource.group and p == resource.plural and (not namespace or ns == namespace)
                     and (wanted is None or n == wanted)]
            return 200, {"kind": resource.kind + "List", "apiVersion": resource.api_version(version),
                         "metadata": {"resourceVersion": str(self.api.store.version)}, "items": items}

    def patch(self, resource, version, namespace, name, body, query):
        patch = json.loads(body or b"{}")
        key = (resource.group, resource.plural, namespace, name)
        with self.api.store.lock:
            obj = self.api.store.objects.get(key)
            if obj is None:
                return self.not_found(resource, name)
            merged = merge_patch(obj, patch)
            merged["metadata"]["name"] = name
            if "All" not in query.get("dryRun", []):
                self.store_object(resource, namespace, merged)
            return 200, self.shown(resource, version, merged)

    def replace(self, resource, version, namespace, name, body, query):
        obj = json.loads(body or b"{}")
        key = (resource.group, resource.plural, namespace, name)
        with self.api.store.lock:
            if key not in self.api.store.objects:
                return self.not_found(resource, name)
            obj.setdefault("metadata", {})["name"] = name
            self.store_object(resource, namespace, obj)
            return 200, self.shown(resource, version, obj)

    def delete(self, resource, version, namespace, name):
        key = (resource.group, resource.plural, namespace, name)
        with self.api.store.lock:
            obj = self.api.store.objects.pop(key, None)
            if obj is None:
                return self.not_found(resource, name)
            return 200, {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Success",
                         "details": {"name": name, "group": resource.group, "kind": resource.plural,
                                     "uid": obj["metadata"].get("uid", "")}}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--beta-crds", action="store_true", help="also serve apiextensions.k8s.io/v1beta1")
    parser.add_argument("--token-delay", type=float, default=0.0,
                        help="seconds until service-account tokens are filled in (negative: never)")
    args = parser.parse_args()
    server = ApiServer(args.port, args.beta_crds, None if args.token_delay < 0 else args.token_delay)
    print(f"listening on {server.url}", flush=True)
    try:
        server.httpd.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
