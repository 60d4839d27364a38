"""Many idle kept-alive connections at once: each has a thread of its own with a small stack."""
import resource
import selectors
import socket

CONNECTIONS = 2000
PING = b"GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\n\r\n"


def ping_all(connections):
    """Sends a ping on every connection and waits for every answer; returns how many came."""
    selector = selectors.DefaultSelector()
    pending = {}
    for connection in connections:
        connection.sendall(PING)
        pending[connection] = b""
        selector.register(connection, selectors.EVENT_READ)
    answered = 0
    while pending:
        events = selector.select(timeout=60)
        if not events:
            break
        for key, _ in events:
            data = key.fileobj.recv(4096)
            pending[key.fileobj] += data
            if not data or pending[key.fileobj].endswith(b"Pong"):
                answered += pending[key.fileobj].endswith(b"Pong")
                selector.unregister(key.fileobj)
                del pending[key.fileobj]
    selector.close()
    return answered


def test_two_thousand_connections_are_held_and_served(proxy):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    connections = []
    try:
        # Each new connection is answered while all the earlier ones stay open ...
        for _ in range(CONNECTIONS):
            connection = socket.create_connection(("127.0.0.1", proxy.port), timeout=60)
            connections.append(connection)
            assert ping_all([connection]) == 1, len(connections)
        # ... and then all of them still are, at once.
        assert ping_all(connections) == CONNECTIONS
    finally:
        for connection in connections:
            connection.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
