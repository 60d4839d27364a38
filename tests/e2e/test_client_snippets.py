"""The client snippets of examples/clients, each run as a till runs it (curl, Python requests, Node
fetch, Java's HttpClient, C# under Mono, a COM script under Wine's cscript) against the program and
its terminal simulator: a payment with a fresh Idempotency-Key, the same payment sent again with its
key answered from the program's memory, a lost answer looked up and sent again with the same key,
after the payment ended, while the customer is still at the PIN pad, and after the program ended
during it, and the refusals that say to wait and send again with the same key: another operation at
the terminal (429), a journal that cannot be read yet (503)."""
import concurrent.futures
import json
import re
import subprocess
import sys

import pytest

from conftest import Proxy
from harness.httpclient import request
from harness.journal import journal_path
from harness.relay import Relay, Relayed
from harness.simulator import Terminal
from harness.winehost import ARCH, ROOT, WinProcess, free_port, wait_until, win_path

CLIENTS = ROOT / "examples" / "clients"
APPROVED = "<Estado>AUTORIZADA</Estado>"
REPLAYED = "Idempotency-Replayed: true"
PAYMENT = ("POST", "/ZELKA/Pago")
ANSWERED, CHECK_THE_TERMINAL = 0, 2
HOLDFILE = ARCH.tool("holdfile")


class Snippet:
    """A snippet's command line before its arguments, and the environment it runs in."""

    def __init__(self, command, environment=None):
        self.command = command
        self.environment = environment

    def start(self, folder, base_url, numero, importe, key=None):
        """Starts it with its output in folder/output.txt (Wine's services would hold a pipe open)."""
        folder.mkdir(parents=True, exist_ok=True)
        arguments = [base_url, numero, importe] + ([key] if key else [])
        with open(folder / "output.txt", "wb") as output:
            return subprocess.Popen(self.command + arguments, env=self.environment, cwd=folder,
                                    stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)

    def run(self, folder, *arguments):
        """Runs it to its end: (exit status, output)."""
        return finish(self.start(folder, *arguments), folder)


def finish(process, folder, timeout=180):
    """(exit status, output) of a snippet once it has ended; one that does not end is ended."""
    try:
        status = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise
    return status, (folder / "output.txt").read_text(errors="replace")


@pytest.fixture(scope="module")
def snippets(wine, tmp_path_factory):
    built = tmp_path_factory.mktemp("snippets")
    compiled = subprocess.run(["mcs", "-warnaserror+", "-r:System.Net.Http.dll", f"-out:{built / 'Pay.exe'}",
                               str(CLIENTS / "Pay.cs")], capture_output=True, text=True)
    assert compiled.returncode == 0, compiled.stdout + compiled.stderr
    return {
        "curl": Snippet(["sh", str(CLIENTS / "pay.sh")]),
        "python": Snippet([sys.executable, str(CLIENTS / "pay.py")]),
        "node": Snippet(["node", str(CLIENTS / "pay.mjs")]),
        "java": Snippet(["java", str(CLIENTS / "Pay.java")]),
        "csharp": Snippet(["mono", str(built / "Pay.exe")]),
        "com": Snippet([str(wine.loader), "cscript", "//nologo", win_path(CLIENTS / "pay-com.js")], wine.env),
    }


class Service:
    """The program with its simulator, and a relay in front of it that loses answers when asked."""

    def __init__(self, wine, folder, port=None):
        self.wine = wine
        self.folder = folder
        self.terminal = Terminal(folder / "terminal")
        self.proxy = Proxy(wine, folder / "program", environment=self.terminal.environment(), port=port).wait_ready()
        self.home = self.proxy.home
        self.relay = Relay(self.proxy.port)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.proxy.port}"

    def restart(self, name):
        """The program again with the same home and port (its journal), behind the relay."""
        self.proxy.stop()
        environment = {**self.terminal.environment(), "HOME": win_path(self.home)}
        self.proxy = Proxy(self.wine, self.folder / name, environment=environment, port=self.proxy.port).wait_ready()
        self.relay.target_port = self.proxy.port

    def close(self):
        self.relay.close()
        self.proxy.stop()


@pytest.fixture(scope="module")
def shared(wine, tmp_path_factory):
    """One program for the snippets that leave it running."""
    service = Service(wine, tmp_path_factory.mktemp("snippets-program"))
    yield service
    service.close()


@pytest.fixture
def service(shared):
    shared.terminal.configure()
    shared.relay.seen.clear()
    return shared


@pytest.fixture(scope="module")
def ending(wine, tmp_path_factory):
    """A program that the tests end during a payment, each leaving it restarted for the next."""
    service = Service(wine, tmp_path_factory.mktemp("snippets-ending"))
    yield service
    service.close()


def key_of(output):
    found = re.search(r"^Idempotency-Key: (\S+)\r?$", output, re.MULTILINE)
    assert found, output
    return found.group(1)


def by_key(service, key):
    status, _, body = request(service.proxy.port, "GET", f"/ZELKA/Operacion?clave={key}")
    assert status == 200, body
    return json.loads(body.decode("utf-8"))


def payments(terminal):
    """(importe, numero) of each payment that reached the terminal."""
    return [tuple(arguments[:2]) for export, arguments in terminal.calls() if export == "fnDllOperPinPad"]


CLIENT_NAMES = ["curl", "python", "node", "java", "csharp", "com"]


@pytest.mark.parametrize("client", CLIENT_NAMES)
def test_a_payment_sent_again_with_its_key_is_answered_from_memory(snippets, service, client, tmp_path):
    snippet = snippets[client]
    status, first = snippet.run(tmp_path / "first", service.url, f"F-{client}-1", "12.50")
    assert status == ANSWERED, first
    assert APPROVED in first and REPLAYED not in first
    key = key_of(first)
    operation = by_key(service, key)
    assert (operation["clave"], operation["numero"], operation["importe"], operation["estado"]) == \
        (key, f"F-{client}-1", "12.50", "terminada")

    status, again = snippet.run(tmp_path / "again", service.url, f"F-{client}-1", "12.50", key)
    assert status == ANSWERED, again
    assert key_of(again) == key and REPLAYED in again and APPROVED in again

    # The next intended payment gets a key of its own, and reaches the terminal.
    status, next_payment = snippet.run(tmp_path / "next", service.url, f"F-{client}-2", "3.00")
    assert status == ANSWERED, next_payment
    assert key_of(next_payment) != key and REPLAYED not in next_payment
    assert payments(service.terminal) == [(b"12.50", f"F-{client}-1".encode()), (b"3.00", f"F-{client}-2".encode())]


@pytest.mark.parametrize("client", CLIENT_NAMES)
def test_an_answer_lost_after_the_payment_ended_is_looked_up_and_sent_again(snippets, service, client, tmp_path):
    service.relay.lose_next(*PAYMENT)
    status, output = snippets[client].run(tmp_path, service.relay.url, f"F-{client}-LOST", "7.00")
    assert status == ANSWERED, output
    key = key_of(output)
    assert "lost answer" in output and "lookup: terminada" in output
    assert REPLAYED in output and APPROVED in output
    assert service.relay.seen == [Relayed(*PAYMENT, key), Relayed("GET", f"/ZELKA/Operacion?clave={key}", None),
                                  Relayed(*PAYMENT, key)]
    assert payments(service.terminal) == [(b"7.00", f"F-{client}-LOST".encode())]


@pytest.mark.parametrize("client", CLIENT_NAMES)
def test_an_answer_lost_at_the_pin_pad_waits_for_the_customer_with_the_same_key(snippets, service, client, tmp_path):
    service.terminal.configure(delay_ms=6000)
    service.relay.lose_next(*PAYMENT, wait=lambda: wait_until(lambda: payments(service.terminal)))
    status, output = snippets[client].run(tmp_path, service.relay.url, f"F-{client}-WAIT", "8.00")
    assert status == ANSWERED, output
    key = key_of(output)
    assert "lost answer" in output and "lookup: en curso" in output
    assert "Idempotency-Key en curso" in output, "sent again while the customer was still at the PIN pad"
    assert REPLAYED in output and APPROVED in output
    seen = service.relay.seen
    assert seen[:2] == [Relayed(*PAYMENT, key), Relayed("GET", f"/ZELKA/Operacion?clave={key}", None)]
    assert {entry for entry in seen[2:] if entry.method == "POST"} == {Relayed(*PAYMENT, key)}
    assert payments(service.terminal) == [(b"8.00", f"F-{client}-WAIT".encode())]


@pytest.mark.parametrize("client", CLIENT_NAMES)
def test_a_payment_the_program_ended_during_is_left_for_the_terminal_to_tell(snippets, ending, client, tmp_path):
    ending.terminal.configure(crash="fnDllOperPinPad")
    paying = snippets[client].start(tmp_path, ending.relay.url, f"F-{client}-CUT", "9.00")
    assert wait_until(lambda: not ending.proxy.process.running()), "the payment did not end the program"
    ending.terminal.configure()
    ending.restart(f"after-{client}")
    status, output = finish(paying, tmp_path)
    assert status == CHECK_THE_TERMINAL, output
    assert "lost answer" in output and "interrumpida" in output
    key = key_of(output)
    assert by_key(ending, key)["estado"] == "interrumpida"
    assert payments(ending.terminal) == [], "the terminal is never asked again for that key"


def posts(relay):
    """The payments the client sent through the relay."""
    return [entry for entry in relay.seen if entry.method == "POST"]


@pytest.mark.parametrize("client", CLIENT_NAMES)
def test_a_busy_terminal_is_waited_for_and_the_payment_sent_again_with_its_key(snippets, service, client, tmp_path):
    """Another payment holds the terminal: the client's payment gets 429, and is sent again with its
    key until the terminal is free."""
    service.terminal.configure(delay_ms=600000)
    held_body = json.dumps({"importe": "1.00", "numero": f"F-{client}-HELD"})
    with concurrent.futures.ThreadPoolExecutor() as pool:
        held = pool.submit(request, service.proxy.port, "POST", "/ZELKA/Pago", held_body, timeout=120)
        assert wait_until(lambda: payments(service.terminal)), "the held payment did not reach the terminal"
        paying = snippets[client].start(tmp_path, service.relay.url, f"F-{client}-BUSY", "5.00")
        assert wait_until(lambda: len(posts(service.relay)) >= 2, timeout=60), "not sent again after its 429"
        service.terminal.configure()
        assert request(service.proxy.port, "POST", "/ZELKA/Cancelar")[0] == 200
        assert "<Estado>CANCELADA</Estado>" in held.result(timeout=60)[2].decode("utf-16-le")
        status, output = finish(paying, tmp_path)
    assert status == ANSWERED, output
    assert "429 Ocupado: " in output and APPROVED in output and REPLAYED not in output
    assert set(posts(service.relay)) == {Relayed(*PAYMENT, key_of(output))}
    assert payments(service.terminal) == [(b"5.00", f"F-{client}-BUSY".encode())]


@pytest.mark.parametrize("client", CLIENT_NAMES)
def test_a_journal_not_read_yet_is_waited_for_and_the_payment_sent_again_with_its_key(snippets, wine, client,
                                                                                       tmp_path):
    """A backup tool held operaciones.jsonl while the program started: a payment with a key it has not
    seen gets 503 (the file may hold the key), and is sent again with it until the file can be read."""
    port = free_port()
    journal = journal_path(tmp_path / "program" / "home", port)
    journal.parent.mkdir(parents=True)
    journal.write_text("")
    holder = WinProcess(wine, tmp_path / "holder", HOLDFILE, [win_path(journal)])
    service = None
    try:
        assert wait_until(lambda: holder.stdout_path.exists() and holder.stdout_path.read_text() == "held\n"), \
            holder.describe()
        service = Service(wine, tmp_path, port)
        paying = snippets[client].start(tmp_path / "client", service.relay.url, f"F-{client}-HELD", "6.00")
        assert wait_until(lambda: len(posts(service.relay)) >= 2, timeout=60), "not sent again after its 503"
        holder.stop()
        status, output = finish(paying, tmp_path / "client")
    finally:
        holder.stop()
        if service:
            service.close()
    assert status == ANSWERED, output
    assert "503 operaciones.jsonl no se puede leer: reintente con la misma Idempotency-Key" in output
    assert APPROVED in output
    assert set(posts(service.relay)) == {Relayed(*PAYMENT, key_of(output))}
    assert payments(service.terminal) == [(b"6.00", f"F-{client}-HELD".encode())]
