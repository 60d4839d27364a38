"""An HTTP relay between a client and the program that loses answers on the way back when asked, as a
dropped connection does: the request reaches the program, and the client's connection is closed
without a byte of the answer."""
import collections
import http.client
import http.server
import socket
import threading

# Headers that belong to one connection, or that the relay sets itself.
PER_CONNECTION = {"connection", "keep-alive", "transfer-encoding", "content-length", "host"}
_PASS_ON = object()

Relayed = collections.namedtuple("Relayed", "method path key")


class Relay:
    """Listens on 127.0.0.1 and passes each request to the program on target_port (which a test may
    change when the program restarts). One request a connection, so that no browser sends a request
    again by itself on a kept-alive connection that closed. A request that the program cannot be
    reached for also goes unanswered, as from a program that is not running."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.seen = []
        self._losses = {}
        self._lock = threading.Lock()
        self.server = _Server(("127.0.0.1", 0), _Handler)
        self.server.relay = self
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def lose_next(self, method, path, wait=None):
        """The next such request reaches the program; its client's connection is then closed without
        an answer: once wait() has returned when given, else once the program has answered."""
        with self._lock:
            self._losses[(method, path)] = wait

    def take_loss(self, method, path):
        with self._lock:
            return self._losses.pop((method, path), _PASS_ON)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        """A connection the relay hung up on, or a client that left: nothing to report."""


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self._relay()

    do_POST = do_OPTIONS = do_GET

    def log_message(self, *args):
        pass

    def _relay(self):
        relay = self.server.relay
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        relay.seen.append(Relayed(self.command, self.path, self.headers.get("Idempotency-Key")))
        loss = relay.take_loss(self.command, self.path)
        upstream = http.client.HTTPConnection("127.0.0.1", relay.target_port, timeout=600)
        headers = {name: value for name, value in self.headers.items() if name.lower() not in PER_CONNECTION}
        try:
            upstream.request(self.command, self.path, body=body, headers=headers)
            if loss is _PASS_ON:
                self._pass_on(upstream.getresponse())
            elif loss is None:
                upstream.getresponse().read()
                self._hang_up()
            else:
                loss()
                self._hang_up()
                upstream.getresponse().read()
        except (OSError, http.client.HTTPException):
            self._hang_up()
        finally:
            upstream.close()

    def _pass_on(self, answer):
        body = answer.read()
        self.send_response_only(answer.status)
        for name, value in answer.getheaders():
            if name.lower() not in PER_CONNECTION:
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _hang_up(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass  # already hung up, or the client left first
