"""Many connections at once: each has a thread of its own with a small stack, and past the cap of
1,024 open connections the ones that waited longest for a request make room for new ones. What
their read buffers hold together is bounded, so that the program stays within a 32-bit address
space when every connection sends the largest head."""
import re
import resource
import select
import selectors
import socket
import time

import pytest
from harness.winehost import ARCH, WinProcess

CAP = 1024
PING = b"GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\n\r\n"
PROCTOOL = ARCH.tool("proctool")
# The README's promise for the worst case, within the 2 GiB of a 32-bit process on 32-bit Windows.
PROMISED_BYTES = 1.5 * 2**30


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
            try:
                data = key.fileobj.recv(4096)
            except ConnectionResetError:
                data = b""
            pending[key.fileobj] += data
            if not data or pending[key.fileobj].endswith(b"Pong"):
                answered += pending[key.fileobj].endswith(b"Pong")
                selector.unregister(key.fileobj)
                del pending[key.fileobj]
    selector.close()
    return answered


@pytest.fixture
def many_files():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    connections = []
    yield connections
    for connection in connections:
        connection.close()
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_a_thousand_kept_alive_connections_are_held_and_served(proxy, many_files):
    # Each new connection is answered while all the earlier ones stay open ...
    for _ in range(CAP - 24):
        many_files.append(socket.create_connection(("127.0.0.1", proxy.port), timeout=60))
        assert ping_all(many_files[-1:]) == 1, len(many_files)
    # ... and then all of them still are, at once.
    assert ping_all(many_files) == len(many_files)


def test_a_flood_of_idle_connections_never_locks_the_till_out(proxy, many_files):
    for _ in range(3000):
        many_files.append(socket.create_connection(("127.0.0.1", proxy.port), timeout=60))
    started = time.monotonic()
    till = socket.create_connection(("127.0.0.1", proxy.port), timeout=60)
    many_files.append(till)
    assert ping_all([till]) == 1
    waited = time.monotonic() - started
    # Locked out, the till would wait for an idle connection's 120-second read time-out; a busy
    # machine makes 3,000 Wine sockets slow, which is not that.
    assert waited < 30, f"the ping took {waited:.1f} s"
    assert proxy.process.running()
    # The connections that made room were closed; the most recent ones are still served.
    assert ping_all(many_files[-100:]) == 100
    records = re.findall(rb"http: 1024 connections open: closing those that waited longest for a request\n",
                         proxy.log())
    assert len(records) == 1, proxy.log()[-3000:]
    print(f"a ping after 3,000 idle connections: answered in {waited:.2f} s")


def serving_usage(wine, folder, proxy):
    """The serving (supervised) process's "handles", "working-set", "private" and "threads"."""
    def tool(name, *arguments):
        run = WinProcess(wine, folder / name, PROCTOOL, [str(a) for a in arguments])
        assert run.wait(timeout=300) == 0, run.stderr()
        return run.stdout_path.read_text()

    child = int(tool("children", "children", proxy.process.pid()).split()[0])
    words = tool("usage", "usage", child).split()
    return {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}


def test_a_thousand_connections_each_with_a_megabyte_head_stay_within_the_promise(wine, proxy, many_files,
                                                                                      tmp_path):
    # Each head is held one step short of its end, so that every connection keeps its bytes at once.
    held = b"GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\nX: " + b"y" * 1_040_000
    for _ in range(CAP):
        connection = socket.create_connection(("127.0.0.1", proxy.port), timeout=120)
        many_files.append(connection)
        try:
            connection.sendall(held)
        except OSError:
            pass  # refused for room at once: its 503 is read below
    usage = serving_usage(wine, tmp_path / "tools", proxy)
    print(f"{CAP} connections holding a head of about 1 MB: resident {usage['working-set'] / 2**20:.0f} MiB,"
          f" private {usage['private'] / 2**20:.0f} MiB, threads {usage['threads']}")
    assert usage["working-set"] < PROMISED_BYTES
    statuses = {}
    for connection in many_files:
        # A connection refused for room has its answer already; the rest complete their heads.
        try:
            waiting = select.poll()
            waiting.register(connection, select.POLLIN)
            if not waiting.poll(0):
                connection.sendall(b"\r\n\r\n")
            answer = connection.recv(12)
        except OSError:
            answer = b""
        status = answer[9:12].decode(errors="replace") or "none"
        statuses[status] = statuses.get(status, 0) + 1
    print(f"their answers: {statuses}")
    assert set(statuses) <= {"200", "503"}, statuses
    assert statuses.get("200", 0) >= 100 and statuses.get("503", 0) > 0, statuses
    assert proxy.process.running()
    with socket.create_connection(("127.0.0.1", proxy.port), timeout=60) as till:
        assert ping_all([till]) == 1
