"""Prism's validating proxy (pinned in tools/api) between the tests and the program: it checks every
request and answer against an OpenAPI document and, with --errors, answers a violation itself with
application/problem+json instead of passing it on."""
import copy
import json
import subprocess
import time

import yaml

from harness.winehost import ROOT, free_port

PRISM = ROOT / "tools" / "api" / "node_modules" / ".bin" / "prism"
DOCUMENT = ROOT / "docs" / "openapi.yaml"
# Prism reads and indexes the document before it listens: seconds, more on a loaded machine.
START_SECONDS = 120
SERVED_METHODS = ("get", "post")


def shared_response(name):
    return {"$ref": "#/components/responses/" + name}


def with_shared_answers(document):
    """The document with what the program answers on every path besides its operations (the
    preflight, another method's 405, an unknown path's 404: shared responses that no operation names)
    written as operations, so that the proxy checks those answers against them instead of refusing
    the requests as routes it does not know."""
    routed = copy.deepcopy(document)
    for item in routed["paths"].values():
        for method in SERVED_METHODS:
            item.setdefault(method, {"responses": {"405": shared_response("MethodNotAllowed")}})
        item["options"] = {"responses": {"204": shared_response("Preflight"), "403": shared_response("Forbidden"),
                                         "405": shared_response("MethodNotAllowed")}}
    unknown = {"responses": {"404": shared_response("NotFound")}}
    routed["paths"]["/ZELKA/{unknown}"] = {
        "parameters": [{"name": "unknown", "in": "path", "required": True, "schema": {"type": "string"}}],
        **{method: unknown for method in SERVED_METHODS}}
    return routed


def write_document(document, path):
    path.write_text(yaml.safe_dump(document, allow_unicode=True, sort_keys=False), encoding="utf-8")
    return path


class ValidatingProxy:
    def __init__(self, document, upstream_port, log_path):
        assert PRISM.exists(), f"{PRISM} is missing: run scripts/install-deps.sh"
        self.port = free_port()
        self.log_path = log_path
        with open(log_path, "wb") as log:
            # --cors=false: preflights and CORS headers are the program's, not the proxy's own.
            self.process = subprocess.Popen(
                [str(PRISM), "proxy", str(document), f"http://127.0.0.1:{upstream_port}", "--errors", "--cors=false",
                 "--host", "127.0.0.1", "--port", str(self.port)],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        self._wait_listening()

    def _wait_listening(self):
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            assert self.process.poll() is None, f"prism ended: {self.log_path.read_text(errors='replace')}"
            if b"Prism is listening" in self.log_path.read_bytes():
                return
            time.sleep(0.2)
        raise AssertionError(f"prism did not listen: {self.log_path.read_text(errors='replace')}")

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def violations(headers, body):
    """What the proxy found wrong with an exchange: nothing for an exchange it passed on unchanged."""
    lowered = {name.lower(): value for name, value in headers.items()}
    if lowered.get("content-type", "").startswith("application/problem+json"):
        return json.loads(body).get("validation") or [json.loads(body)]
    return json.loads(lowered["sl-violations"]) if "sl-violations" in lowered else []
