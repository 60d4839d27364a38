"""Back in service after a crash: with -reiniciar the supervising process starts the serving copy
again after a crash report or an unexpected status, a growing pause apart, and gives up after five
restarts within ten minutes; a port that another program holds is tried again until it is free."""
import http.client
import json
import re
import urllib.parse

import pytest

from harness.httpclient import request
from harness.records import PREFIX, count, fault_head, own_record, start_record
from harness.simulator import Terminal
from harness.till import answers_ping
from harness.winehost import free_port, hold_port, wait_for_port, wait_until
from test_supervision import Tools, exit_record, panic_record
from test_tray import desktop, tooltip_shown, wait_for_tray  # noqa: F401 (desktop is a fixture)

TOOLTIP = "ZELKA proxy version 1.2.0 listening on "
CRASH = {"importe": "1.55", "numero": "F-CRASH"}
# "starting the serving process again in <ms> ms: restart <n> since the program started, ..."
RESTART = re.compile(PREFIX + rb"\n[^\n]+ starting the serving process again in (\d+) ms: restart (\d+) since the "
                              rb"program started, (\d+) of at most 5 within 10 minutes\n\n")
GIVES_UP = own_record(b"the serving process was started again 5 times within 10 minutes: not again")


@pytest.fixture
def tools(wine, tmp_path):
    return Tools(wine, tmp_path / "tools")


@pytest.fixture
def restarting(start_proxy, tmp_path):
    """The program with -reiniciar on a free port, the simulator's settings in a folder of the test."""
    terminal = Terminal(tmp_path / "terminal")
    port = free_port()
    proxy = start_proxy(["-port", str(port), "-reiniciar"], environment=terminal.environment(), port=port)
    return proxy, terminal


def pay(proxy, body, timeout=60):
    return request(proxy.port, "POST", "/ZELKA/Pago", body=json.dumps(body).encode(), timeout=timeout)


def crash(proxy):
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        pay(proxy, CRASH)


def estado(proxy):
    status, _, body = request(proxy.port, "GET", "/ZELKA/Estado?formato=json")
    assert status == 200
    return json.loads(body)


def restarts(log):
    return [tuple(int(group) for group in match.groups()) for match in RESTART.finditer(log)]


def test_a_crash_in_the_library_is_served_again_on_the_same_port(restarting, tools):
    proxy, terminal = restarting
    supervisor = proxy.process.pid()
    first_child = estado(proxy)["procesos"]["este"]
    crash(proxy)
    # The first restart comes at once: the port answers again within seconds of the crash.
    assert wait_until(lambda: answers_ping(proxy.port), timeout=30), proxy.log()
    log = proxy.log()
    crash_text = proxy.process.stderr_path.read_bytes()
    assert re.match(fault_head(b"writing") + rb"\tdllZelkaLatente\.dll\+0x", crash_text), crash_text
    assert count(panic_record(crash_text), log) == 1, log
    assert restarts(log) == [(0, 1, 1)]
    assert panic_record(crash_text).search(log).start() < RESTART.search(log).start()
    assert count(start_record(f"127.0.0.1:{proxy.port}"), log) == 2
    assert b"exitStatus" not in log

    # The new copy read the journal: the payment the crash cut reads interrumpida.
    status, _, body = request(proxy.port, "GET", "/ZELKA/Operacion?numero=" + urllib.parse.quote(CRASH["numero"]))
    assert status == 200 and json.loads(body)["estado"] == "interrumpida", body
    # A later payment is served by the new copy, which the same supervising process started.
    status, _, body = pay(proxy, {"importe": "2.00", "numero": "F-AFTER"})
    assert status == 200 and "<Estado>AUTORIZADA</Estado>" in body.decode("utf-16-le"), body
    facts = estado(proxy)["procesos"]
    assert facts["supervisor"] == supervisor and facts["este"] != first_child
    assert [int(pid) for pid in tools.run("children", supervisor).split()] == [facts["este"]]
    assert facts["reinicios"] == 1
    # The report's first four lines.
    assert facts["ultimo_fallo"]["texto"].encode() == b"\n".join(crash_text.split(b"\n")[:4]), facts
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", facts["ultimo_fallo"]["cuando"]), facts
    page = request(proxy.port, "GET", "/ZELKA/Estado")[2].decode("utf-8")
    assert "Reinicios desde el arranque</th><td>1</td>" in page and "Último fallo" in page
    # The copy no longer holds the history's variable, so nothing it starts inherits it.
    assert "ZELKA_PROXY_REINICIOS" not in tools.environment(facts["este"])


def test_six_crashes_in_a_row_give_up_with_status_1(restarting):
    """The first copy and the five restarted ones each crash: 0, 1, 2, 4 and 8 s apart, and then no more."""
    proxy, _ = restarting
    for _ in range(6):
        assert wait_until(lambda: answers_ping(proxy.port), timeout=60), proxy.log()
        crash(proxy)
    assert proxy.process.wait(timeout=60) == 1
    log = proxy.log()
    assert restarts(log) == [(0, 1, 1), (1000, 2, 2), (2000, 3, 3), (4000, 4, 4), (8000, 5, 5)]
    assert count(re.compile(rb"The child panicked:\n\n" + fault_head(b"writing")), log) == 6, log
    assert count(GIVES_UP, log) == 1
    assert GIVES_UP.search(log).start() > log.rfind(b"The child panicked")
    assert b"exitStatus" not in log


@pytest.mark.parametrize("status, restarted", [(0, False), (2, False), (3, False), (7, True)])
def test_which_exit_statuses_are_restarted(restarting, tools, status, restarted):
    """0 (Salir, log-off, -help), 2 (a bad option) and 3 (another copy serves the port) are the
    program's end as without -reiniciar; any other status starts the serving copy again."""
    proxy, _ = restarting
    child = estado(proxy)["procesos"]["este"]
    tools.run("terminate", child, status)
    if not restarted:
        assert proxy.process.wait(timeout=30) == status
        assert restarts(proxy.log()) == []
        assert count(exit_record(status), proxy.log()) == 1
        return
    assert wait_until(lambda: answers_ping(proxy.port) and estado(proxy)["procesos"]["este"] != child, timeout=30)
    log = proxy.log()
    assert count(exit_record(status), log) == 1 and restarts(log) == [(0, 1, 1)], log
    facts = estado(proxy)["procesos"]
    assert facts["reinicios"] == 1 and facts["ultimo_fallo"]["texto"] == f"exitStatus == {status}"
    assert proxy.process.running()


def test_without_the_option_a_crash_ends_the_program(start_proxy, tmp_path):
    terminal = Terminal(tmp_path / "terminal")
    proxy = start_proxy(environment=terminal.environment())
    assert estado(proxy)["procesos"]["reinicios"] == 0
    assert estado(proxy)["procesos"]["ultimo_fallo"] is None
    crash(proxy)
    assert proxy.process.wait(timeout=30) == 1
    assert restarts(proxy.log()) == []


def test_a_port_held_by_another_program_is_taken_once_it_is_free(wine, start_proxy, desktop, tmp_path):
    """Wine's table of sockets names no owner (see test_tray), so the tooltip says "otro programa"."""
    port = free_port()
    holder = hold_port(wine, tmp_path / "holdport", port)
    try:
        proxy = start_proxy(["-port", str(port), "-reiniciar"], port=port, wait=False)
        retrying = own_record(f"trying port {port} again every 3 s until it is free".encode())
        assert wait_until(lambda: count(retrying, proxy.log()) == 1, timeout=120), proxy.log()
        wait_for_tray(desktop)
        why = f"Puerto {port} ocupado por otro programa; reintento cada 3 s"
        assert wait_until(lambda: tooltip_shown(desktop) == [f"{TOOLTIP}127.0.0.1:{port}", why], timeout=30)
    finally:
        holder.stop()
    wait_for_port(port, proxy.process, timeout=15, log_path=proxy.log_path)
    # The port takes connections from its listen on; the record comes a moment after.
    serving = own_record(f"port {port} is free now: serving".encode())
    assert wait_until(lambda: count(serving, proxy.log()) == 1, timeout=15), proxy.log()
    log = proxy.log()
    # One record of the failure however many tries it took.
    assert count(re.compile(PREFIX + rb"Not started "), log) == 1, log
    assert count(start_record(f"127.0.0.1:{port}"), log) == 1
    assert wait_until(lambda: tooltip_shown(desktop) == [f"{TOOLTIP}127.0.0.1:{port}"], timeout=30)
    assert proxy.process.running()


def test_a_second_copy_of_the_session_ends_with_3_and_is_not_started_again(restarting, start_proxy):
    proxy, terminal = restarting
    second = start_proxy(["-port", str(proxy.port), "-reiniciar"], environment=terminal.environment(),
                         port=proxy.port, wait=False, name="second")
    assert second.process.wait(timeout=60) == 3
    assert restarts(second.log()) == [] and count(exit_record(3), second.log()) == 1, second.log()
    assert answers_ping(proxy.port) and proxy.process.running()
