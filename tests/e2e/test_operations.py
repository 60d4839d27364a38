"""The seven terminal operations end to end against the terminal simulator, with real HTTP clients:
what reaches the library, the answers, the busy gate, the log lines and the result conversion."""
import concurrent.futures
import http.client
import json
import re
import socket

import pytest

from conftest import Proxy
from harness.records import count, own_record
from harness.simulator import CAPACITY, CONVENTIONS, Terminal, program_folder
from harness.winehost import wait_until

BUFFER = {"zeroed": True}
BUSY = "Ocupado: operación ya en curso".encode()
GATED = {"Init": b"zelkaInit", "Pago": b"zelkaPago", "Devolucion": b"zelkaDevolucion",
         "Devolucionterminal": b"zelkaDevolucionTerminal", "Devoluciontarjeta": b"zelkaDevolucionTarjeta"}
MEMBERS = ["comercio", "terminal", "firma", "puerto", "version", "importe", "numero", "numpedido", "rtsoriginal"]


class Service:
    """The program and its simulator shared by this module's tests; new_log() is what the current
    test added to the log."""

    def __init__(self, proxy, terminal):
        self.proxy = proxy
        self.port = proxy.port
        self.terminal = terminal
        self.mark = 0

    def new_log(self):
        return self.proxy.log()[self.mark:]


@pytest.fixture(scope="module", params=list(CONVENTIONS))
def started(request, wine, tmp_path_factory):
    folder = tmp_path_factory.mktemp(f"operations-{request.param}")
    terminal = Terminal(folder / "terminal")
    program = program_folder(folder / "program", CONVENTIONS[request.param])
    proxy = Proxy(wine, folder, environment=terminal.environment(), program=program).wait_ready()
    # The simulator loads now, so that its load record is in no test's part of the log.
    assert post(proxy, "Stop")[0] == 200
    yield Service(proxy, terminal)
    proxy.stop()


@pytest.fixture
def service(started):
    started.terminal.configure()
    started.mark = len(started.proxy.log())
    return started


def begin(port, route, body, held_back=0):
    """A connection that has sent the request's head and its body but the last held_back bytes."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.putrequest("POST", "/ZELKA/" + route, skip_accept_encoding=True)
    connection.putheader("Content-Length", str(len(body)))
    connection.endheaders()
    connection.send(body[:len(body) - held_back])
    return connection


def answer(connection, rest=b""):
    """Sends the rest of the body, then reads the answer: status, headers and body."""
    if rest:
        connection.send(rest)
    try:
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


def post(service, route, body=b"{}"):
    return answer(begin(service.port, route, body))


def exports(service):
    return [export for export, _ in service.terminal.calls()]


def expected_body(units):
    """The answer for these result units: each unit little-endian up to the first zero, an unpaired
    surrogate as three U+FFFD."""
    units = units[:units.index(0)] if 0 in units else units
    out = bytearray()
    i = 0
    while i < len(units):
        unit = units[i]
        if 0xD800 <= unit <= 0xDBFF and i + 1 < len(units) and 0xDC00 <= units[i + 1] <= 0xDFFF:
            out += unit.to_bytes(2, "little") + units[i + 1].to_bytes(2, "little")
            i += 2
            continue
        out += b"\xfd\xff" * 3 if 0xD800 <= unit <= 0xDFFF else unit.to_bytes(2, "little")
        i += 1
    return bytes(out)


ALL_MEMBERS = json.dumps({"comercio": " C-1 ", "terminal": "\tT-2\n", "firma": "\u3000K-3\u00a0", "puerto": "COM4 ",
                          "version": " 1.0", "importe": " 12.50 ", "numero": "F-1", "numpedido": "P-9",
                          "rtsoriginal": " RTS-7", "Importe": "99", "otro": None}).encode()


@pytest.mark.parametrize("route, calls, lines", [
    ("Init", [("fnDllParaZelkaLatente", []), ("fnDllIniZelkaLatente", [b"C-1", b"T-2", b"K-3", b"COM4", b"1.0"])],
     [b"zelkaInit start", b"zelkaInit end 0"]),
    ("Stop", [("fnDllParaZelkaLatente", [])], [b"zelkaStop start", b"zelkaStop end 0"]),
    ("Cancelar", [("fnDllCancelaOperPinPad", [])], []),
    ("Pago", [("fnDllOperPinPad", [b"12.50", b"F-1", b"PAGO", BUFFER, CAPACITY])],
     [b"zelkaPago start", b"zelkaPago end"]),
    ("Devolucion", [("fnDllOperComContable", [b"P-9", b"RTS-7", b"12.50", b"F-1", b"DEVOLUCION", BUFFER, CAPACITY])],
     [b"zelkaDevolucion start", b"zelkaDevolucion end"]),
    ("Devolucionterminal",
     [("fnDllOperComContableTerminal", [b"T-2", b"P-9", b"", b"12.50", b"F-1", b"DEVOLUCION", BUFFER, CAPACITY])],
     [b"zelkaDevolucionTerminal start", b"zelkaDevolucionTerminal end"]),
    ("Devoluciontarjeta", [("fnDllComContableTrj", [b"12.50", b"F-1", b"P-9", b"", BUFFER, CAPACITY])],
     [b"zelkaDevolucionTarjeta start", b"zelkaDevolucionTarjeta end"]),
])
def test_each_route_calls_its_export_with_its_trimmed_members(service, route, calls, lines):
    status, headers, body = post(service, route, ALL_MEMBERS)
    assert status == 200
    assert headers["Access-Control-Allow-Origin"] == "*"
    assert headers["Content-Type"] == "text/plain; charset=iso-8859-15"
    assert service.terminal.calls() == calls
    if calls[-1][1][-2:] == [BUFFER, CAPACITY]:
        assert "<Estado>AUTORIZADA</Estado>" in body.decode("utf-16-le")
        lines = lines + [b"zelkaJsonResponse " + body]
    else:
        assert body == b"0"
    # These records and nothing else, in this order.
    log = service.new_log()
    assert re.fullmatch(b"".join(own_record(line).pattern for line in lines), log), log


@pytest.mark.parametrize("value, received", [
    ("\t\n\u000b\u000c\r \u0085\u00a0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000x y\u3000\u00a0 ", b"x y"),
    (" \u0001x\u0001 ", b"\x01x\x01"),
    ("\u200bx\ufeff", "\u200bx\ufeff".encode()),
    (" \u3000 ", b""),
], ids=["white-space", "controls-stay", "not-white-space", "only-white-space"])
def test_values_lose_leading_and_trailing_white_space_only(service, value, received):
    status, _, _ = post(service, "Pago", json.dumps({"importe": value}).encode())
    assert status == 200
    assert service.terminal.calls()[0][1][0] == received


@pytest.mark.parametrize("body, importe", [
    (b"", None),
    (b" \r\n\t", None),
    (b"null", b""),
    (b"{}", b""),
    (b'{"importe": "5", "numero": null}', b"5"),
    (b'{"importe": 5}', None),
    (b'{"importe": "5", "extra": true}', None),
    (b'{"extra": {}}', None),
    (b'{"extra": []}', None),
    (b'{"extra": false}', None),
    (b"[]", None),
    (b'"text"', None),
    (b"5", None),
    (b"true", None),
    (b'\xef\xbb\xbf{}', None),
    (b'{"importe": "5"', None),
    (b'{"importe": "a\\qb"}', None),
    (b'{"importe": "a\x01b"}', None),
    (b'{"importe": "1"} trailing [ bytes', b"1"),
    (b'{"importe": "1", "importe": "2"}', b"2"),
    (b'{"Importe": "1"}', b""),
    (b'{"importe": "\\ud800x"}', b"\xef\xbf\xbdx"),
    (b'{"importe": "\\ud83d\\ude00\\u00e9"}', "😀é".encode()),
    (b'{"importe": "\xff\xc3"}', b"\xef\xbf\xbd\xef\xbf\xbd"),
], ids=["empty", "white-space", "null", "no-members", "null-member", "number", "true-member", "object-member",
        "array-member", "false-member", "array", "string", "number-value", "true", "byte-order-mark", "cut-short",
        "bad-escape", "raw-control", "bytes-after", "duplicate", "case", "lone-surrogate", "escapes", "bad-utf8"])
def test_body_outcomes(service, body, importe):
    status, _, answer_body = post(service, "Pago", body)
    if importe is None:
        assert (status, answer_body) == (400, b"Incorrect body")
        assert service.terminal.calls() == []
    else:
        assert status == 200
        assert service.terminal.calls()[0][1][0] == importe
    # Refused or not, the gate is free for the next request.
    assert post(service, "Devoluciontarjeta")[0] == 200


def test_first_value_longer_than_one_mebibyte_is_refused(service):
    fits = b'{"importe": "' + b"7" * (1024 * 1024 - 16) + b'"}'
    status, _, _ = post(service, "Pago", fits)
    assert status == 200
    assert len(service.terminal.calls()[0][1][0]) == 1024 * 1024 - 16
    service.terminal.configure()
    too_long = b'{"importe": "' + b"7" * (1024 * 1024) + b'"}'
    assert post(service, "Pago", too_long)[::2] == (400, b"Incorrect body")
    assert service.terminal.calls() == []
    assert post(service, "Pago")[0] == 200


def test_while_a_payment_waits_gated_requests_get_429_unread_and_stop_and_cancel_are_answered(service):
    service.terminal.configure(delay_ms=60000)
    with concurrent.futures.ThreadPoolExecutor(max_workers=1 + len(GATED)) as pool:
        payment = pool.submit(post, service, "Pago", b'{"importe": "1"}')
        assert wait_until(lambda: exports(service) == ["fnDllOperPinPad"])
        # Every gated route at once, each sending only its head and a malformed start of its body:
        # no answer may wait for the rest.
        refused = {route: pool.submit(lambda route=route: answer(begin(service.port, route, b"{ malformed" + b" " * 100,
                                                                       held_back=100)))
                   for route in GATED}
        for route, future in refused.items():
            status, _, body = future.result(timeout=30)
            assert (status, body) == (429, BUSY), route
        log = service.new_log()
        for route, name in GATED.items():
            assert count(own_record(name + b" start"), log) == 1 + (route == "Pago"), route
            assert count(own_record(name + b" busy"), log) == 1, route
        assert post(service, "Stop")[::2] == (200, b"0")
        assert not payment.done()
        assert post(service, "Cancelar")[::2] == (200, b"0")
        status, _, body = payment.result(timeout=30)
    assert status == 200
    assert "<Estado>CANCELADA</Estado>" in body.decode("utf-16-le")
    assert exports(service) == ["fnDllOperPinPad", "fnDllParaZelkaLatente", "fnDllCancelaOperPinPad"]
    service.terminal.configure()
    assert post(service, "Pago")[0] == 200


@pytest.mark.parametrize("first, second", [("Pago", "Devolucion"), ("Init", "Pago"),
                                           ("Devoluciontarjeta", "Devolucionterminal")])
def test_exactly_one_of_two_simultaneous_gated_requests_proceeds(service, first, second):
    service.terminal.configure(delay_ms=1000)
    body = b"{}"
    for _ in range(3):
        connections = [begin(service.port, route, body, held_back=1) for route in (first, second)]
        for connection in connections:
            connection.send(body[-1:])
        statuses = sorted(answer(connection)[0] for connection in connections)
        assert statuses == [200, 429]


def test_flag_is_free_after_a_client_disconnects_mid_payment(service):
    service.terminal.configure(delay_ms=1500)
    # A body of its own: the same request again would get the lost answer instead of a payment.
    with socket.create_connection(("127.0.0.1", service.port)) as connection:
        body = b'{"numero":"gone"}'
        connection.sendall(b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
        assert wait_until(lambda: exports(service) == ["fnDllOperPinPad"])
    assert wait_until(lambda: count(own_record(b"zelkaPago end"), service.new_log()) == 1, timeout=30)
    assert wait_until(lambda: re.search(rb"zelkaPago answer not delivered \(operation \d+\)", service.new_log()))
    service.terminal.configure()
    assert post(service, "Pago")[0] == 200
    assert exports(service) == ["fnDllOperPinPad"]


@pytest.mark.parametrize("raw_units, result_units", [
    ([0, 0x41], None),
    ([0x41, 0xD800, 0x42, 0xDC00, 0xD83D, 0xDE00, 0xFEFF, 0xDBFF], None),
    ([0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00], CAPACITY),
], ids=["empty", "surrogates", "full-buffer"])
def test_result_conversion_bytes_are_answered_and_logged(service, raw_units, result_units):
    settings = {"raw_units": " ".join(f"{unit:04X}" for unit in raw_units)}
    if result_units:
        settings["result_units"] = result_units
    service.terminal.configure(**settings)
    units = (raw_units * (CAPACITY // len(raw_units) + 1))[:result_units] if result_units else raw_units
    expected = expected_body(units)
    status, headers, body = post(service, "Pago")
    assert status == 200
    assert body == expected
    if len(expected) > 2048:
        assert len(body) == 2 * CAPACITY
        assert headers.get("Transfer-Encoding") == "chunked" and "Content-Length" not in headers
    else:
        assert headers["Content-Length"] == str(len(expected))
    assert count(own_record(b"zelkaJsonResponse " + expected), service.new_log()) == 1


def test_start_stop_and_cancel_answer_negative_results_in_decimal(service):
    service.terminal.configure(**{"return": -1})
    for route in ("Init", "Stop", "Cancelar"):
        assert post(service, route)[::2] == (200, b"-1")
    log = service.new_log()
    assert count(own_record(b"zelkaInit end -1"), log) == 1
    assert count(own_record(b"zelkaStop end -1"), log) == 1


def test_no_member_value_reaches_the_log(service):
    secrets = {member: f"Secreto-{member}-Zx81" for member in MEMBERS}
    body = json.dumps(secrets).encode()
    for route in ["Init", "Stop", "Pago", "Devolucion", "Devolucionterminal", "Devoluciontarjeta", "Cancelar"]:
        assert post(service, route, body)[0] == 200
    journal = service.terminal.journal_path.read_bytes()
    log = service.new_log()
    for secret in secrets.values():
        assert secret.encode().hex().encode() in journal, secret
        for encoding in ("utf-8", "utf-16-le"):
            assert secret.encode(encoding) not in log, (secret, encoding)
    assert count(own_record(b"zelkaInit end 0"), log) == 1
