"""Headless Chromium driven through its DevTools protocol, and a static web server for the pages it
opens: a web point of sale as a till's browser runs it."""
import base64
import copy
import functools
import http.server
import itertools
import json
import pathlib
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.request

import websocket

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class PageServer:
    """Serves a folder over HTTP on 127.0.0.1, so that its pages have an origin of their own."""

    def __init__(self, folder):
        handler = functools.partial(_QuietHandler, directory=str(folder))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Chromium:
    """One headless browser with a fresh profile; host_rules maps names to addresses
    ("MAP evil.example 127.0.0.1") the way a DNS-rebinding attacker's name server would; switches
    are more of Chromium's command-line switches."""

    def __init__(self, host_rules=None, window=(1000, 720), switches=()):
        self.profile = pathlib.Path(tempfile.mkdtemp(prefix="zelka-chromium-"))
        # Without the background-networking switches Chromium keeps calling home, and a closed
        # network refuses its connections.
        command = [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--no-proxy-server", "--disable-dev-shm-usage", f"--user-data-dir={self.profile}",
                   f"--window-size={window[0]},{window[1]}", "--remote-debugging-port=0", *switches, "about:blank"]
        if host_rules:
            command.insert(1, f"--host-resolver-rules={host_rules}")
        self.output_path = self.profile / "chromium-output.txt"
        with open(self.output_path, "wb") as output:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output, stderr=output)
        self.debugging_port = self._wait_for_debugging_port()

    def _wait_for_debugging_port(self, timeout=60):
        port_file = self.profile / "DevToolsActivePort"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"chromium ended: {self.output_path.read_text(errors='replace')}")
            text = port_file.read_text() if port_file.exists() else ""
            if text.count("\n") >= 1:
                return int(text.splitlines()[0])
            time.sleep(0.1)
        raise AssertionError("chromium opened no DevTools port")

    def open_page(self):
        """The first tab, as a Page."""
        with urllib.request.urlopen(f"http://127.0.0.1:{self.debugging_port}/json/list", timeout=10) as answer:
            targets = json.load(answer)
        tab = next(target for target in targets if target["type"] == "page")
        return Page(tab["webSocketDebuggerUrl"])

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=15)
        shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    """A tab: navigation, script evaluation, clicks, waits, screenshots; console messages are kept
    for failing tests to show, and once go_offline() has run, the URL of every request the tab makes.
    frame() gives the same for a page inside one of its frames."""

    def __init__(self, debugger_url):
        self.socket = websocket.create_connection(debugger_url, timeout=60, suppress_origin=True)
        self.ids = itertools.count(1)
        self.console = []
        self.requests = []
        self.context_id = None
        self.call("Runtime.enable")
        self.call("Page.enable")

    def call(self, method, **params):
        message_id = next(self.ids)
        self.socket.send(json.dumps({"id": message_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == message_id:
                if "error" in message:
                    raise AssertionError(f"{method}: {message['error']}")
                return message.get("result", {})
            self._keep_event(message)

    def _keep_event(self, message):
        if message.get("method") == "Runtime.consoleAPICalled":
            self.console.append(" ".join(str(arg.get("value", arg.get("description", "")))
                                         for arg in message["params"]["args"]))
        elif message.get("method") == "Runtime.exceptionThrown":
            self.console.append(message["params"]["exceptionDetails"].get("text", "exception"))
        elif message.get("method") == "Network.requestWillBeSent":
            self.requests.append(message["params"]["request"]["url"])

    def go_offline(self):
        """No network from now on, as on a till without one; every request is still kept in requests."""
        self.call("Network.enable")
        self.call("Network.emulateNetworkConditions", offline=True, latency=0, downloadThroughput=-1, uploadThroughput=-1)

    def navigate(self, url):
        self.call("Page.navigate", url=url)
        assert self.wait_for(f"document.readyState === 'complete' && location.href === {json.dumps(url)}"), \
            f"{url} did not load"

    def frame(self, url_start):
        """The page of the loaded child frame whose address starts so. Its scripts run in a world of
        their own beside the page's (a frame of another origin is out of the top page's reach), on
        the same document."""
        children = self.call("Page.getFrameTree")["frameTree"].get("childFrames", [])
        frame_id = next(child["frame"]["id"] for child in children if child["frame"]["url"].startswith(url_start))
        view = copy.copy(self)
        view.context_id = self.call("Page.createIsolatedWorld", frameId=frame_id, worldName="test")["executionContextId"]
        return view

    def evaluate(self, expression):
        context = {} if self.context_id is None else {"contextId": self.context_id}
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True, **context)
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout=30):
        """The expression's first truthy value within the time, else its last value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.1)

    def text(self, element_id):
        return self.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")

    def fill(self, element_id, value):
        self.evaluate(f"document.getElementById({json.dumps(element_id)}).value = {json.dumps(value)}")

    def click(self, element_id):
        self.evaluate(f"document.getElementById({json.dumps(element_id)}).click()")

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)["data"]
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(base64.b64decode(data))

    def close(self):
        self.socket.close()
