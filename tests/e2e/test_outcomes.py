"""Payment outcomes are never lost: the operations journal beside the log, the lookup route, answers
that outlive the write time-out, the same request sent again after its answer was lost, and a journal
that cannot be read or written, or ends in a line cut short."""
import concurrent.futures
import http.client
import json
import re
import subprocess
import time
import urllib.parse

import pytest
import requests

from harness.desktop import Desktop
from harness.httpclient import request, send_unread
from harness.journal import journal_path
from harness.records import PREFIX, STAMP, count, own_record
from harness.simulator import Terminal
from harness.winehost import ARCH, WinProcess, free_port, wait_until, win_path
from test_tray import SCREENSHOTS, desktop, tooltip_shown, wait_for_tray  # noqa: F401 (desktop is a fixture)

PAYMENT = {"importe": "12.50", "numero": "F-0001"}
HOLDFILE = ARCH.tool("holdfile")
# An operation as an earlier run left it.
EARLIER = (
    '{"id":1,"operacion":"Pago","inicio":"2026-01-01T10:00:00+01:00","importe":"3","numero":"F-0000"}\n'
    '{"id":1,"fin":"2026-01-01T10:00:30+01:00","resultado":"<earlier/>"}\n'
    '{"id":1,"entregada":true}\n')


@pytest.fixture
def terminal(tmp_path):
    return Terminal(tmp_path / "terminal")


def pay(proxy, body, timeout=60):
    return request(proxy.port, "POST", "/ZELKA/Pago", body=json.dumps(body).encode(), timeout=timeout)


def lookup(proxy, query=""):
    """(status, headers, JSON object) of GET /ZELKA/Operacion with that raw query."""
    status, headers, body = request(proxy.port, "GET", "/ZELKA/Operacion" + (f"?{query}" if query else ""))
    return status, headers, json.loads(body.decode("utf-8"))


def by_numero(proxy, numero):
    return lookup(proxy, "numero=" + urllib.parse.quote(numero, safe=""))


def journal_lines(home, port):
    lines = []
    for path in (journal_path(home, port, older=True), journal_path(home, port)):
        if path.exists():
            # A write that failed leaves the next line starting with a line end of its own.
            lines += [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines() if line]
    return lines


def log_in(home):
    """The log of a program started with HOME set to that folder."""
    return (home / "log.txt").read_bytes()


def calls(terminal, export="fnDllOperPinPad"):
    return [name for name, _ in terminal.calls() if name == export]


def test_lookup_answers_the_latest_operation_or_the_one_with_that_numero(start_proxy, terminal):
    proxy = start_proxy(environment=terminal.environment())
    status, headers, missing = lookup(proxy)
    assert (status, missing) == (404, {"error": "operación no encontrada"})
    assert headers["Content-Type"] == "application/json; charset=utf-8"

    assert pay(proxy, PAYMENT)[0] == 200
    terminal.configure(outcome="denied")
    assert pay(proxy, {"importe": " 3 ", "numero": "F 2/ñ"})[0] == 200

    # The delivery of an answer whose client closed at once is recorded a moment after it.
    assert wait_until(lambda: lookup(proxy)[2]["entregada"] is True), lookup(proxy)
    status, headers, latest = lookup(proxy)
    assert status == 200
    assert headers["Content-Type"] == "application/json; charset=utf-8"
    assert headers["Access-Control-Allow-Origin"] == "*"
    assert list(latest) == ["id", "operacion", "estado", "inicio", "fin", "importe", "numero", "resultado",
                            "entregada"]
    assert latest["operacion"] == "Pago" and latest["estado"] == "terminada" and latest["entregada"] is True
    assert (latest["importe"], latest["numero"]) == ("3", "F 2/ñ")
    assert "<Estado>DENEGADA</Estado>" in latest["resultado"] and "Operación Denegada" in latest["resultado"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", latest["inicio"])

    first = by_numero(proxy, "F-0001")[2]
    assert first["id"] == latest["id"] - 1 and "<Estado>AUTORIZADA</Estado>" in first["resultado"]
    assert by_numero(proxy, "F 2/ñ")[2]["id"] == latest["id"]
    assert lookup(proxy, "numero=%20F-0001%09")[2]["id"] == first["id"], "compared after trimming"
    assert by_numero(proxy, "F-0003")[0] == 404
    assert request(proxy.port, "POST", "/ZELKA/Operacion", body=b"{}")[0] == 405


def url_search_params(numero):
    """The query that Node's URLSearchParams writes, as a page or a Node till builds its lookup."""
    script = "process.stdout.write(new URLSearchParams({numero: process.argv[1]}).toString())"
    return subprocess.run(["node", "-e", script, numero], capture_output=True, text=True, check=True).stdout


def test_an_invoice_number_is_found_as_clients_encode_it(start_proxy, terminal):
    """Clients' own URL encoders write a blank as "+" and a plus as "%2B": each invoice is found, and
    never the other one, whose outcome would be told as its own."""
    proxy = start_proxy(environment=terminal.environment())
    ids = {}
    for numero in ("FAC 7", "FAC+7"):
        assert pay(proxy, {"importe": "1", "numero": numero})[0] == 200
        ids[numero] = lookup(proxy)[2]["id"]

    for numero, written in (("FAC 7", "numero=FAC+7"), ("FAC+7", "numero=FAC%2B7")):
        for query in (urllib.parse.urlencode({"numero": numero}), url_search_params(numero)):
            assert query == written
            status, _, found = lookup(proxy, query)
            assert (status, found["id"], found["numero"]) == (200, ids[numero], numero), query
        answer = requests.get(f"http://127.0.0.1:{proxy.port}/ZELKA/Operacion", params={"numero": numero}, timeout=30)
        assert answer.url.endswith("?" + written)
        assert (answer.status_code, answer.json()["id"]) == (200, ids[numero]), written


def test_a_payment_at_the_pin_pad_is_en_curso_at_once(start_proxy, terminal):
    terminal.configure(delay_ms=60000)
    proxy = start_proxy(environment=terminal.environment())
    with concurrent.futures.ThreadPoolExecutor() as pool:
        payment = pool.submit(pay, proxy, PAYMENT, 90)
        assert wait_until(lambda: calls(terminal) == ["fnDllOperPinPad"])
        started = time.monotonic()
        status, _, running = lookup(proxy)
        assert time.monotonic() - started < 5
        assert status == 200 and running["estado"] == "en curso" and "fin" not in running
        assert request(proxy.port, "POST", "/ZELKA/Cancelar")[0] == 200
        assert payment.result(timeout=30)[0] == 200
    ended = lookup(proxy)[2]
    assert ended["estado"] == "terminada" and "<Estado>CANCELADA</Estado>" in ended["resultado"]


def test_the_signing_key_is_in_no_file(start_proxy, terminal):
    proxy = start_proxy(environment=terminal.environment())
    body = {"comercio": "999008881", "terminal": "1", "firma": "S3CR3T-K3Y", "puerto": "COM3", "version": "1"}
    assert request(proxy.port, "POST", "/ZELKA/Init", body=json.dumps(body).encode())[0] == 200
    start = lookup(proxy)[2]
    assert start["operacion"] == "Init" and start["retorno"] == 0 and "firma" not in start
    assert start["comercio"] == "999008881" and start["puerto"] == "COM3"
    for path in proxy.home.iterdir():
        assert b"S3CR3T" not in path.read_bytes(), path.name


def test_a_client_gone_during_a_payment_and_the_same_request_sent_again(start_proxy, terminal):
    terminal.configure(delay_ms=1500)
    proxy = start_proxy(environment=terminal.environment())
    body = json.dumps(PAYMENT).encode()
    with send_unread(proxy.port, "/ZELKA/Pago", body):
        assert wait_until(lambda: calls(terminal) == ["fnDllOperPinPad"])
    undelivered = own_record(b"zelkaPago answer not delivered (operation 1)")
    assert wait_until(lambda: count(undelivered, proxy.log()) == 1), proxy.log()[-1500:]
    lost = lookup(proxy)[2]
    assert lost["estado"] == "terminada" and lost["entregada"] is False
    assert "<Estado>AUTORIZADA</Estado>" in lost["resultado"]

    # A browser sends the same request again by itself: it gets that answer, not a second payment.
    status, _, answer = request(proxy.port, "POST", "/ZELKA/Pago", body=body)
    assert status == 200 and answer.decode("utf-16-le") == lost["resultado"]
    assert calls(terminal) == ["fnDllOperPinPad"]
    assert count(own_record(b"zelkaPago answer of operation 1 sent again: the same request came again"),
                 proxy.log()) == 1
    assert wait_until(lambda: lookup(proxy)[2]["entregada"] is True), lookup(proxy)

    # Once delivered, the same request is a new payment.
    terminal.configure()
    assert request(proxy.port, "POST", "/ZELKA/Pago", body=body)[0] == 200
    assert calls(terminal) == ["fnDllOperPinPad"]  # the journal was cleared by configure()
    assert lookup(proxy)[2]["id"] == 2


def test_a_payment_cut_short_by_cancelar_keeps_no_answer_so_the_same_request_reaches_the_pin_pad(start_proxy,
                                                                                                 terminal):
    """The cashier aborts, sends Cancelar, and sends the payment again: it reaches the PIN pad again
    instead of getting the cancelled answer."""
    terminal.configure(delay_ms=30000)
    proxy = start_proxy(environment=terminal.environment())
    body = json.dumps(PAYMENT).encode()
    with send_unread(proxy.port, "/ZELKA/Pago", body):
        assert wait_until(lambda: calls(terminal) == ["fnDllOperPinPad"])
    assert request(proxy.port, "POST", "/ZELKA/Cancelar")[0] == 200
    undelivered = own_record(b"zelkaPago answer not delivered (operation 1)")
    assert wait_until(lambda: count(undelivered, proxy.log()) == 1), proxy.log()[-1500:]
    assert "<Estado>CANCELADA</Estado>" in lookup(proxy)[2]["resultado"]

    terminal.configure()
    status, _, answer = request(proxy.port, "POST", "/ZELKA/Pago", body=body)
    assert status == 200 and "AUTORIZADA" in answer.decode("utf-16-le")
    assert calls(terminal) == ["fnDllOperPinPad"]  # the journal was cleared by configure()
    assert b"sent again" not in proxy.log()
    assert lookup(proxy)[2]["id"] == 2


def test_a_crash_during_a_payment_leaves_it_interrupted_and_ids_go_on(start_proxy, terminal):
    first = start_proxy(environment=terminal.environment())
    assert pay(first, PAYMENT)[0] == 200
    terminal.configure(crash="fnDllOperPinPad")
    with pytest.raises((http.client.HTTPException, ConnectionError)):
        pay(first, {"importe": "5", "numero": "F-0002"})
    assert wait_until(lambda: not first.process.running())

    terminal.configure()
    again = start_proxy(environment={**terminal.environment(), "HOME": win_path(first.home)}, port=first.port,
                        name="again")
    assert by_numero(again, "F-0002")[2]["estado"] == "interrumpida"
    assert by_numero(again, "F-0001")[2]["estado"] == "terminada"
    assert pay(again, {"importe": "6", "numero": "F-0003"})[0] == 200
    assert lookup(again)[2]["id"] == 3
    assert [line["id"] for line in journal_lines(first.home, first.port) if "operacion" in line] == [1, 2, 3]


def test_the_journal_rolls_over_and_lookups_go_on(start_proxy, terminal, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    # Ten megabytes of earlier operations, as a busy till leaves them.
    filler = "".join(
        json.dumps({"id": i, "operacion": "Pago", "inicio": "2026-01-01T10:00:00+01:00", "importe": "1",
                    "numero": f"OLD-{i}"}, separators=(",", ":")) + "\n"
        + json.dumps({"id": i, "fin": "2026-01-01T10:00:01+01:00", "resultado": "<r>" + "x" * 400 + "</r>"},
                     separators=(",", ":")) + "\n"
        for i in range(1, 20001))
    port = free_port()
    journal_path(home, port).write_text(filler)
    assert len(filler) > 10 * 1024 * 1024
    proxy = start_proxy(environment={**terminal.environment(), "HOME": win_path(home)}, port=port)
    assert pay(proxy, PAYMENT)[0] == 200
    assert journal_path(home, port, older=True).read_text() == filler
    assert lookup(proxy)[2]["id"] == 20001
    old = by_numero(proxy, "OLD-12345")[2]
    assert old["id"] == 12345 and old["estado"] == "terminada"


def test_salir_during_a_payment_names_it_and_leaves_it_interrupted(start_proxy, terminal, wine, display, tmp_path):
    terminal.configure(delay_ms=600000)
    proxy = start_proxy(environment=terminal.environment())
    assert request(proxy.port, "GET", "/ZELKA/Ping")[0] == 200
    with send_unread(proxy.port, "/ZELKA/Pago", json.dumps(PAYMENT).encode()):
        assert wait_until(lambda: calls(terminal) == ["fnDllOperPinPad"])
        screen = Desktop(wine, display, tmp_path / "desktop")
        assert wait_until(lambda: screen.entries() == ["entry"]), screen.entries()
        screen.command_salir()
        assert proxy.process.wait(timeout=30) == 0
    log = proxy.log()
    cut_off = own_record(b"operation 1 (Pago) cut off by the exit: its outcome is unknown, check the terminal")
    assert count(cut_off, log) == 1 and count(own_record(b"onExit()"), log) == 1
    assert cut_off.search(log).start() < own_record(b"onExit()").search(log).start()

    terminal.configure()
    again = start_proxy(environment={**terminal.environment(), "HOME": win_path(proxy.home)}, port=proxy.port,
                        name="again")
    interrupted = lookup(again)[2]
    assert interrupted["estado"] == "interrumpida" and interrupted["numero"] == "F-0001"
    assert "fin" not in interrupted and "entregada" not in interrupted


def test_an_answer_ready_after_the_write_time_out_reaches_a_client_that_waits(start_proxy, terminal):
    """As a web page's browser does it: a ping, then the payment on the same kept-alive connection, the
    customer 125 s at the PIN pad (past the 120 s write time-out). The terminal is called once and
    the page gets the approved result; a browser would have sent the payment again on a lost answer."""
    terminal.configure(delay_ms=125000)
    proxy = start_proxy(environment=terminal.environment())
    connection = http.client.HTTPConnection("127.0.0.1", proxy.port, timeout=200)
    try:
        connection.request("GET", "/ZELKA/Ping")
        assert connection.getresponse().read() == b"Pong"
        connection.request("POST", "/ZELKA/Pago", body=json.dumps(PAYMENT).encode())
        response = connection.getresponse()
        answer = response.read()
    finally:
        connection.close()
    assert response.status == 200
    assert "<Estado>AUTORIZADA</Estado>" in answer.decode("utf-16-le")
    assert calls(terminal) == ["fnDllOperPinPad"]
    assert wait_until(lambda: lookup(proxy)[2]["entregada"] is True), lookup(proxy)


def test_a_journal_held_by_another_program_at_start_up_never_has_its_ids_used_again(start_proxy, terminal, wine,
                                                                                    tmp_path):
    """A backup tool holds operaciones.jsonl open, unshared, while the program starts: ids go on from
    the clock, so a new operation never takes an earlier one's end line; once the file is free the
    lookup sees the earlier operations too."""
    home = tmp_path / "home"
    home.mkdir()
    port = free_port()
    journal_path(home, port).write_text(EARLIER)
    holder = WinProcess(wine, tmp_path / "holder", HOLDFILE, [win_path(journal_path(home, port))])
    try:
        assert wait_until(lambda: holder.stdout_path.exists() and holder.stdout_path.read_text() == "held\n"), \
            holder.describe()
        before = int(time.time() * 1000)
        proxy = start_proxy(environment={**terminal.environment(), "HOME": win_path(home)}, port=port)
        unreadable = re.compile(PREFIX + rb"\n" + STAMP + rb" operaciones\.jsonl cannot be read, operation ids go on "
                                rb"from (\d+) so that none is used twice: [^\n]+\n\n")
        found = unreadable.search(log_in(home))
        assert found, log_in(home)[-1500:]
        first_id = int(found.group(1))
        assert before < first_id <= int(time.time() * 1000) + 1
    finally:
        holder.stop()

    terminal.configure(delay_ms=3000)
    with concurrent.futures.ThreadPoolExecutor() as pool:
        payment = pool.submit(pay, proxy, PAYMENT)
        assert wait_until(lambda: calls(terminal) == ["fnDllOperPinPad"])
        running = by_numero(proxy, "F-0001")[2]
        assert running["id"] == first_id and running["estado"] == "en curso" and "resultado" not in running, running
        assert payment.result(timeout=30)[0] == 200
    paid = by_numero(proxy, "F-0001")[2]
    assert paid["id"] == first_id and "<Estado>AUTORIZADA</Estado>" in paid["resultado"]
    earlier = by_numero(proxy, "F-0000")[2]
    assert (earlier["id"], earlier["resultado"]) == (1, "<earlier/>")


def test_a_journal_that_cannot_be_written_is_logged_and_shown_in_the_tooltip(
        start_proxy, terminal, desktop, wine, tmp_path):
    """Another program holds operaciones.jsonl without sharing it when a payment comes: its start line
    cannot be written (tried for a second, then given up), which the log and the tooltip say until a
    line is written again. From then on the program keeps the file open, and nobody can move it away
    from under the lines that follow."""
    home = tmp_path / "home"
    home.mkdir()
    port = free_port()
    journal = journal_path(home, port)
    journal.write_text(EARLIER)
    proxy = start_proxy(environment={**terminal.environment(), "HOME": win_path(home)}, port=port)
    wait_for_tray(desktop)
    # The library is loaded at the first payment that reaches it: only then is it known to be ours.
    first_line = f"ZELKA proxy version 1.2.0 listening on 127.0.0.1:{proxy.port}"
    holder = WinProcess(wine, tmp_path / "holder", HOLDFILE, [win_path(journal)])
    try:
        assert wait_until(lambda: holder.stdout_path.exists() and holder.stdout_path.read_text() == "held\n"), \
            holder.describe()
        refused = pay(proxy, PAYMENT)
    finally:
        holder.stop()
    not_started = re.compile(PREFIX + rb"\n" + STAMP + rb" operaciones\.jsonl: Pago not started, its start line "
                             rb"cannot be written: ([^\n]+)\n\n")
    found = not_started.search(log_in(home))
    assert found, log_in(home)[-2000:]
    assert count(own_record(b"operaciones.jsonl cannot be written: " + found.group(1)), log_in(home)) == 1
    assert refused[0] == 503 and refused[2] == b"operaciones.jsonl no se puede escribir: " + found.group(1)
    assert calls(terminal) == [], "the refused payment never reached the library"
    failure_line = f"operaciones.jsonl no se puede escribir: {found.group(1).decode()}"
    assert wait_until(lambda: tooltip_shown(desktop) == [first_line, failure_line], timeout=30), \
        tooltip_shown(desktop)
    SCREENSHOTS.mkdir(exist_ok=True)
    desktop.screenshot(SCREENSHOTS / "tray-journal-not-written.png")

    assert pay(proxy, {"importe": "1", "numero": "F-0002"})[0] == 200
    assert count(own_record(b"operaciones.jsonl written again"), log_in(home)) == 1
    desktop.park_mouse()
    simulator_line = first_line.replace("1.2.0", "1.2.0 SIMULADOR")
    assert wait_until(lambda: tooltip_shown(desktop) == [simulator_line], timeout=30), tooltip_shown(desktop)

    cmd = wine.prefix / "drive_c" / "windows" / "system32" / "cmd.exe"
    move = ["/c", "move", win_path(journal), win_path(home / "moved.jsonl")]
    assert WinProcess(wine, tmp_path / "mover", cmd, move).wait() != 0
    assert pay(proxy, {"importe": "1", "numero": "F-0003"})[0] == 200
    assert [line.get("numero") for line in journal_lines(home, port) if "operacion" in line] == ["F-0000", "F-0002", "F-0003"]
    proxy.stop()
    assert WinProcess(wine, tmp_path / "mover-after", cmd, move).wait() == 0
    assert (home / "moved.jsonl").exists() and not journal.exists()


def test_an_end_line_that_cannot_be_written_is_kept_until_it_can_be_and_the_answer_still_goes_out(
        start_proxy, terminal):
    """operaciones.jsonl is made read-only (for Wine too) while the customer is at the PIN pad. The
    payment happened, so its answer goes out; its outcome is kept in memory (the lookup, the status
    page, the same key sent again) and written once the file can be written again, so that a restart
    finds the payment ended, never interrumpida."""
    terminal.configure(delay_ms=4000)
    proxy = start_proxy(environment=terminal.environment())
    journal = journal_path(proxy.home, proxy.port)
    body = json.dumps(PAYMENT).encode()
    keyed = {"Idempotency-Key": "k-end-line"}
    kept = re.compile(PREFIX + rb"\n" + STAMP + rb" operaciones\.jsonl: the end of operation 1 \(Pago\) cannot be "
                      rb"written yet, kept in memory and written as soon as the file can be \(a restart before that "
                      rb"finds it interrumpida\): [^\n]+\n\n")
    with concurrent.futures.ThreadPoolExecutor() as pool:
        payment = pool.submit(request, proxy.port, "POST", "/ZELKA/Pago", body, keyed, 60)
        assert wait_until(lambda: calls(terminal) == ["fnDllOperPinPad"])
        subprocess.run(["chattr", "+i", str(journal)], check=True)
        try:
            status, _, answer = payment.result(timeout=60)
            result = answer.decode("utf-16-le")
            assert status == 200 and "<Estado>AUTORIZADA</Estado>" in result
            log = log_in(proxy.home)
            assert count(kept, log) == 1, log[-2000:]
            assert not [line for line in journal_lines(proxy.home, proxy.port) if "fin" in line]
            ended = lookup(proxy)[2]
            assert ended["estado"] == "terminada" and ended["resultado"] == result
            _, _, page = request(proxy.port, "GET", "/ZELKA/Estado?formato=json")
            assert json.loads(page)["diario"]["fines_sin_escribir"] == [{"id": 1, "operacion": "Pago"}]
            again, headers, replayed = request(proxy.port, "POST", "/ZELKA/Pago", body=body, headers=keyed)
            assert again == 200 and headers.get("Idempotency-Replayed") == "true"
            assert replayed.decode("utf-16-le") == result
            assert calls(terminal) == ["fnDllOperPinPad"]
        finally:
            subprocess.run(["chattr", "-i", str(journal)], check=True)
    written = own_record(b"operaciones.jsonl: the end of operation 1 written")
    assert wait_until(lambda: count(written, log_in(proxy.home)) == 1, timeout=30), log_in(proxy.home)[-2000:]
    assert [line["resultado"] for line in journal_lines(proxy.home, proxy.port) if "fin" in line] == [result]
    _, _, page = request(proxy.port, "GET", "/ZELKA/Estado?formato=json")
    assert json.loads(page)["diario"]["fines_sin_escribir"] == []
    proxy.stop()

    again = start_proxy(environment={**terminal.environment(), "HOME": win_path(proxy.home)}, port=proxy.port,
                        name="again")
    paid = by_numero(again, PAYMENT["numero"])[2]
    assert paid["estado"] == "terminada" and paid["resultado"] == result


def test_a_line_cut_short_by_a_power_cut_does_not_swallow_the_next_operation(start_proxy, terminal, tmp_path):
    """The power went while a start line was being written: the next start line goes on a line of its
    own, and the cut line is passed over with one record."""
    home = tmp_path / "home"
    home.mkdir()
    port = free_port()
    journal_path(home, port).write_text(EARLIER + '{"id":2,"operacion":"Pago","inicio":"2026-01-01T1')
    proxy = start_proxy(environment={**terminal.environment(), "HOME": win_path(home)}, port=port)
    assert count(own_record(b"operaciones.jsonl: 1 line(s) passed over, not journal lines (the first is line 4)"),
                 log_in(home)) == 1
    assert pay(proxy, PAYMENT)[0] == 200
    proxy.stop()

    again = start_proxy(environment={**terminal.environment(), "HOME": win_path(home)}, port=port, name="again")
    paid = by_numero(again, "F-0001")[2]
    assert paid["estado"] == "terminada" and "<Estado>AUTORIZADA</Estado>" in paid["resultado"]
    assert by_numero(again, "F-0000")[2]["resultado"] == "<earlier/>"
    lines = journal_path(home, port).read_text().splitlines()
    assert lines[3] == '{"id":2,"operacion":"Pago","inicio":"2026-01-01T1'
    assert json.loads(lines[4])["numero"] == "F-0001"
