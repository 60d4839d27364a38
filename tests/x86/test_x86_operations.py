"""The shipped x86 program end to end under 32-bit Wine, once with a __stdcall build of the terminal
simulator and once with a __cdecl one: one program start per convention, its tests in order, the
library crash last as it ends the program."""
import concurrent.futures
import http.client
import json
import re
import shutil

import pytest

from httpclient import request
from records import own_record
from simulator import CAPACITY, Terminal
from winehost import X86, WinProcess, free_port, wait_for_port, wait_until, win_path

X86_PROGRAM = X86 / "proxyzelka.exe"
X86_SIMULATORS = {"stdcall": X86 / "dllZelkaLatente.dll", "cdecl": X86 / "tests" / "simulator-cdecl" / "dllZelkaLatente.dll"}

BUFFER = {"zeroed": True}
PAYMENT = {"importe": "12.50", "numero": "F-86"}
REFUNDS = [
    ("Devolucion", "fnDllOperComContable", [b"P-9", b"RTS-7", b"12.50", b"F-86", b"DEVOLUCION", BUFFER, CAPACITY]),
    ("Devolucionterminal", "fnDllOperComContableTerminal",
     [b"T-2", b"P-9", b"", b"12.50", b"F-86", b"DEVOLUCION", BUFFER, CAPACITY]),
    ("Devoluciontarjeta", "fnDllComContableTrj", [b"12.50", b"F-86", b"P-9", b"", BUFFER, CAPACITY]),
]
REFUND_BODY = {**PAYMENT, "terminal": "T-2", "numpedido": "P-9", "rtsoriginal": "RTS-7"}
# A request at the library under the emulator takes seconds, not milliseconds.
TIMEOUT = 300


class Service:
    def __init__(self, process, port, home, terminal):
        self.process = process
        self.port = port
        self.home = home
        self.terminal = terminal

    def log(self):
        path = self.home / "log.txt"
        return path.read_bytes() if path.exists() else b""

    def post(self, route, body):
        return request(self.port, "POST", "/ZELKA/" + route, json.dumps(body).encode(), timeout=TIMEOUT)

    def get(self, path):
        return request(self.port, "GET", path, timeout=TIMEOUT)


@pytest.fixture(scope="module", params=list(X86_SIMULATORS), ids=list(X86_SIMULATORS))
def service(request, wine32, tmp_path_factory):
    folder = tmp_path_factory.mktemp(f"x86-{request.param}")
    program_folder = folder / "program"
    program_folder.mkdir()
    shutil.copy2(X86_PROGRAM, program_folder / X86_PROGRAM.name)
    shutil.copy2(X86_SIMULATORS[request.param], program_folder / "dllZelkaLatente.dll")
    home = folder / "home"
    home.mkdir()
    terminal = Terminal(folder / "terminal")
    port = free_port()
    process = WinProcess(wine32, folder / "run", program_folder / X86_PROGRAM.name, ["-port", str(port)],
                         {"HOME": win_path(home), **terminal.environment()})
    wait_for_port(port, process, log_path=home / "log.txt")
    yield Service(process, port, home, terminal)
    process.stop()


@pytest.fixture
def terminal(service):
    service.terminal.configure()
    return service.terminal


def test_ping(service):
    assert service.get("/ZELKA/Ping")[::2] == (200, b"Pong")


def test_start_reaches_the_library_with_its_texts(service, terminal):
    body = {"comercio": "C-1", "terminal": "T-2", "firma": "K-3", "puerto": "COM4", "version": "1.0"}
    status, _, answer = service.post("Init", body)
    assert (status, answer) == (200, b"0")
    assert terminal.calls() == [("fnDllParaZelkaLatente", []),
                                ("fnDllIniZelkaLatente", [b"C-1", b"T-2", b"K-3", b"COM4", b"1.0"])]


def test_payment_answers_once_its_result_window_is_closed(service, terminal):
    terminal.configure(window=1)
    status, _, answer = service.post("Pago", PAYMENT)
    assert status == 200
    assert "<Estado>AUTORIZADA</Estado>" in answer.decode("utf-16-le")
    assert terminal.calls() == [("fnDllOperPinPad", [b"12.50", b"F-86", b"PAGO", BUFFER, CAPACITY])]
    assert [entry["event"] for entry in terminal.journal()] == ["call", "window", "return"]
    assert own_record(b"zelkaJsonResponse " + answer).search(service.log())


@pytest.mark.parametrize("route, export, arguments", REFUNDS, ids=[route for route, _, _ in REFUNDS])
def test_refund_passes_its_arguments_in_the_exports_order(service, terminal, route, export, arguments):
    status, _, answer = service.post(route, REFUND_BODY)
    assert status == 200
    assert "<Estado>AUTORIZADA</Estado>" in answer.decode("utf-16-le")
    assert terminal.calls() == [(export, arguments)]


def held_payment(service, terminal):
    """A payment waiting at the PIN pad (until cancelled), and its answer to come."""
    terminal.configure(delay_ms=600000)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)
    answer = pool.submit(service.post, "Pago", PAYMENT)
    assert wait_until(lambda: terminal.calls(), timeout=TIMEOUT), "the payment never reached the library"
    pool.shutdown(wait=False)
    return answer


def test_during_a_payment_a_start_gets_429_and_a_cancel_ends_the_payment(service, terminal):
    answer = held_payment(service, terminal)
    status, _, busy = service.post("Init", {})
    assert (status, busy) == (429, "Ocupado: operación ya en curso".encode())
    status, _, cancelled = service.post("Cancelar", {})
    assert (status, cancelled) == (200, b"0")
    status, _, paid = answer.result(timeout=TIMEOUT)
    assert status == 200
    assert "<Estado>CANCELADA</Estado>" in paid.decode("utf-16-le")
    assert [export for export, _ in terminal.calls()] == ["fnDllOperPinPad", "fnDllCancelaOperPinPad"]


def test_lookup_names_the_last_payment(service, terminal):
    status, _, body = service.get("/ZELKA/Operacion?numero=F-86")
    last = json.loads(body.decode("utf-8"))
    assert status == 200
    assert (last["operacion"], last["estado"], last["numero"]) == ("Pago", "terminada", "F-86")
    assert "<Estado>CANCELADA</Estado>" in last["resultado"]


def test_a_fault_in_the_library_is_reported_and_the_program_ends_with_1(service, terminal):
    terminal.configure(crash="fnDllOperPinPad")
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        service.post("Pago", PAYMENT)
    assert service.process.wait(timeout=TIMEOUT) == 1
    crash_text = service.process.stderr_path.read_bytes()
    assert re.match(rb"proxyzelka fault: access violation 0xc0000005 at 0x[0-9a-f]+, writing address 0x[0-9a-f]+\n"
                    rb"\tdllZelkaLatente\.dll\+0x[0-9a-f]+\n", crash_text), crash_text
    log = service.log()
    assert b"The child panicked:\n\n" + crash_text in log, log
