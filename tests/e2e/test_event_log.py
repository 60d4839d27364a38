"""The program's events in the Windows Event Log. Wine's event log is a stub that keeps nothing, so
the program writes each ReportEventW call it makes (source, type, category, id, strings) to the file
that ZELKA_PROXY_EVENTOS_PRUEBA names, where each event is decided; the texts come from the message
table linked into the executable, read back with FormatMessageW as the Event Viewer reads them. Wine
has no event source registered for the program, as a copy that was never installed: nothing breaks."""
import http.client
import json
import re

import pytest

from harness.httpclient import request
from harness.journal import journal_path
from harness.simulator import SIMULATOR_WITHOUT_PINPAD, Terminal, program_folder
from harness.winehost import ARCH, PROGRAM, WinProcess, free_port, hold_port, wait_until, win_path

EVENTS_VARIABLE = "ZELKA_PROXY_EVENTOS_PRUEBA"
ERROR, WARNING, INFORMATION = 1, 2, 4
SIMULATOR_NOTE = "Es el simulador del terminal, no la biblioteca del fabricante."
SECRET = "S3CR3T-K3Y"


@pytest.fixture
def terminal(tmp_path):
    return Terminal(tmp_path / "terminal")


class Events:
    """The ReportEventW calls of the program's processes, as they wrote them."""

    def __init__(self, path):
        self.path = path

    def environment(self):
        return {EVENTS_VARIABLE: win_path(self.path)}

    def calls(self):
        if not self.path.exists():
            return []
        return [json.loads(line) for line in self.path.read_text(encoding="utf-8").splitlines()]

    def ids(self):
        return [call["id"] for call in self.calls()]

    def of(self, event_id):
        return [call for call in self.calls() if call["id"] == event_id]


@pytest.fixture
def events(tmp_path):
    return Events(tmp_path / "events.jsonl")


def call(event_id, event_type, *strings):
    return {"source": "ZELKA proxy", "type": event_type, "category": 0, "id": event_id, "strings": list(strings)}


def pay(proxy, body, timeout=60):
    return request(proxy.port, "POST", "/ZELKA/Pago", body=json.dumps(body).encode(), timeout=timeout)


def pong(port):
    try:
        return request(port, "GET", "/ZELKA/Ping", timeout=5)[2] == b"Pong"
    except OSError:
        return False


def started_call(proxy, library):
    return call(1000, INFORMATION, "1.2.0", f"127.0.0.1:{proxy.port}", library)


def message(wine, tmp_path, event_id, inserts):
    tool = WinProcess(wine, tmp_path / f"message{event_id}", ARCH.tool("eventmessage"),
                      [win_path(PROGRAM), str(event_id), *inserts])
    assert tool.wait() == 0, tool.stderr()
    return tool.stdout_path.read_text(encoding="utf-8")


@pytest.mark.parametrize("event_id, text", [
    (1000, "ZELKA proxy <1> en marcha, escuchando en <2>. Biblioteca de pago: <3>"),
    (1001, "Biblioteca de pago cargada: <1>, versión <2>. <3>"),
    (1100, "ZELKA proxy no se ha podido poner en marcha en <1>: <2> (<3>)"),
    (1101, "No se ha podido cargar la biblioteca de pago <1>: <2>"),
    (1102, "A la biblioteca de pago <2> le falta la función <1>: <3>"),
    (1200, "El proceso que atiende las operaciones ha caído (<1>) y se pone en marcha de nuevo en <2> ms: reinicio "
           "<3> desde que empezó el programa, <4> de como mucho <5> en <6> minutos."),
    (1201, "El proceso que atiende las operaciones ha caído (<1>); sin -reiniciar, el programa termina."),
    (1202, "El proceso que atiende las operaciones se ha puesto en marcha de nuevo <1> veces en <2> minutos: no se "
           "reinicia más y el programa termina. Última caída: <3>"),
    (1300, "La operación <1> (<2>, importe <3>, factura <4>) quedó interrumpida: el programa terminó durante ella. "
           "Compruebe el terminal."),
    (1301, "No se sabe qué hizo el terminal en la operación <1> (<2>, importe <3>, factura <4>): su resultado es "
           "desconocido. Compruebe el terminal."),
    (1400, "No se puede escribir el diario de operaciones operaciones.jsonl: <1>"),
    (1401, "El diario de operaciones operaciones.jsonl se puede escribir de nuevo."),
])
def test_each_event_has_its_text_in_the_programs_message_table(wine, tmp_path, event_id, text):
    inserts = [f"<{n}>" for n in range(1, 7)]
    assert message(wine, tmp_path, event_id, inserts).rstrip("\r\n") == text


def test_the_message_table_has_no_text_for_an_id_of_no_event(wine, tmp_path):
    tool = WinProcess(wine, tmp_path / "message", ARCH.tool("eventmessage"), [win_path(PROGRAM), "1002"])
    assert tool.wait() == 1


def test_start_the_library_and_a_payment_cut_by_a_crash_then_the_restart_are_reported(
        start_proxy, terminal, events):
    port = free_port()
    proxy = start_proxy(["-port", str(port), "-reiniciar"], environment={**terminal.environment(),
                                                                          **events.environment()}, port=port)
    assert request(port, "POST", "/ZELKA/Init", body=json.dumps(
        {"comercio": "999008881", "terminal": "1", "firma": SECRET, "puerto": "COM3", "version": "1"}).encode())[0] == 200
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        pay(proxy, {"importe": "1.55", "numero": "F-CRASH"})
    assert wait_until(lambda: pong(port) and events.ids().count(1000) == 2, timeout=60), events.calls()
    status, _, body = request(port, "GET", "/ZELKA/Operacion?numero=F-CRASH")
    cut = json.loads(body)
    assert status == 200 and cut["estado"] == "interrumpida", body

    calls = events.calls()
    # The new copy reads the journal once it knows it serves the port: after its start.
    assert [c["id"] for c in calls] == [1000, 1001, 1200, 1000, 1300], calls
    first_start, loaded, restarted, second_start, interrupted = calls
    library = loaded["strings"][0]
    assert re.fullmatch(r"[A-Z]:\\.*\\dllZelkaLatente\.dll", library), loaded
    before_load = f"dllZelkaLatente.dll not loaded yet; a load now would take {library}, version {loaded['strings'][1]}"
    assert first_start == started_call(proxy, before_load)
    assert loaded == call(1001, INFORMATION, library, loaded["strings"][1], SIMULATOR_NOTE)
    assert re.fullmatch(r"\d+(\.\d+){3}", loaded["strings"][1]), loaded
    assert restarted == call(1200, ERROR, restarted["strings"][0], "0", "1", "1", "5", "10")
    assert restarted["strings"][0].startswith("proxyzelka fault:"), restarted
    assert interrupted == call(1300, WARNING, str(cut["id"]), "Pago", "1.55", "F-CRASH")
    assert second_start == started_call(proxy, before_load)
    assert SECRET not in events.path.read_text(encoding="utf-8")


def test_a_crash_without_reiniciar_is_reported_and_the_program_ends(start_proxy, terminal, events):
    proxy = start_proxy(environment={**terminal.environment(), **events.environment()})
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        pay(proxy, {"importe": "2.55", "numero": "F-CRASH"})
    assert proxy.process.wait(timeout=30) == 1
    crashed = events.of(1201)
    assert len(crashed) == 1 and crashed[0]["type"] == ERROR and crashed[0]["strings"][0].startswith(
        "proxyzelka fault:"), events.calls()
    assert events.ids() == [1000, 1001, 1201]


@pytest.mark.parametrize("library, expected", [
    (None, call(1101, ERROR, "dllZelkaLatente.dll", "Module not found.")),
    (SIMULATOR_WITHOUT_PINPAD, call(1102, ERROR, "fnDllOperPinPad", "dllZelkaLatente.dll", "Procedure not found.")),
], ids=["library missing", "export missing"])
def test_a_library_that_cannot_be_loaded_or_lacks_an_export_is_reported_at_each_try(
        start_proxy, terminal, events, tmp_path, library, expected):
    proxy = start_proxy(program=program_folder(tmp_path / "program", library),
                        environment={**terminal.environment(), **events.environment()})
    for attempt in (1, 2):
        with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
            pay(proxy, {"importe": "3", "numero": f"F-{attempt}"})
        assert wait_until(lambda: len(events.of(expected["id"])) == attempt), events.calls()
    assert events.of(expected["id"]) == [expected, expected]
    assert 1300 not in events.ids() and 1301 not in events.ids()


def test_a_port_held_by_another_program_is_reported_as_not_started(wine, start_proxy, events, tmp_path):
    """Wine's table of sockets names no owner of the port (see test_tray)."""
    port = free_port()
    holder = hold_port(wine, tmp_path / "holdport", port)
    try:
        proxy = start_proxy(["-port", str(port)], environment=events.environment(), port=port, wait=False)
        assert wait_until(lambda: events.of(1100), timeout=120), (events.calls(), proxy.log()[-2000:])
    finally:
        holder.stop()
    assert events.of(1100) == [call(1100, ERROR, f"127.0.0.1:{port}",
                                    f"El puerto {port} lo usa otro programa, que no se ha podido identificar",
                                    f"port {port} is in use by a program that the system's table does not name")]
    assert events.ids() == [1000, 1100]


def test_a_journal_that_cannot_be_written_is_reported_and_so_is_its_writing_again(
        wine, start_proxy, terminal, events, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    port = free_port()
    journal = journal_path(home, port)
    journal.write_text("")
    proxy = start_proxy(environment={**terminal.environment(), **events.environment(), "HOME": win_path(home)},
                        port=port)
    holder = WinProcess(wine, tmp_path / "holder", ARCH.tool("holdfile"), [win_path(journal)])
    try:
        assert wait_until(lambda: holder.stdout_path.exists() and holder.stdout_path.read_text() == "held\n"), \
            holder.describe()
        assert pay(proxy, {"importe": "1", "numero": "F-0001"})[0] == 503
    finally:
        holder.stop()
    assert pay(proxy, {"importe": "1", "numero": "F-0002"})[0] == 200
    assert wait_until(lambda: 1401 in events.ids()), events.calls()
    failed = events.of(1400)
    assert len(failed) == 1 and failed[0]["type"] == ERROR and failed[0]["strings"][0], events.calls()
    assert events.of(1401) == [call(1401, INFORMATION)]
    # The start line is written again before the library loads.
    assert events.ids() == [1000, 1400, 1401, 1001]
