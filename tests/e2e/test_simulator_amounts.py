"""The terminal simulator's test amounts through the program, as a point of sale meets them: with no
outcome set, a payment's or refund's cents choose what the terminal does, and a setting of the same
kind wins over the amount."""
import http.client
import json
import re
import time

import pytest

from conftest import Proxy
from harness.httpclient import request
from harness.records import fault_head
from harness.simulator import CAPACITY, Terminal

APPROVED, DENIED, CANCELLED = "<Estado>AUTORIZADA</Estado>", "<Estado>DENEGADA</Estado>", "<Estado>CANCELADA</Estado>"


@pytest.fixture(scope="module")
def started(wine, tmp_path_factory):
    folder = tmp_path_factory.mktemp("amounts")
    terminal = Terminal(folder / "terminal")
    proxy = Proxy(wine, folder, environment=terminal.environment()).wait_ready()
    yield proxy, terminal
    proxy.stop()


@pytest.fixture
def program(started):
    proxy, terminal = started
    terminal.configure()
    return proxy, terminal


def pay(proxy, amount, route="Pago", members=None):
    """The answer's status, headers and body, and the seconds it took."""
    body = json.dumps({"importe": amount, "numero": "F-1", **(members or {})}).encode()
    began = time.monotonic()
    status, headers, answer = request(proxy.port, "POST", "/ZELKA/" + route, body, timeout=120)
    return status, headers, answer, time.monotonic() - began


@pytest.mark.parametrize("amount, state", [
    ("10.51", DENIED), ("10,51", DENIED), ("1051", DENIED), ("51", DENIED),
    ("0.52", CANCELLED), (" 3,52 ", CANCELLED),
    ("12.50", APPROVED), ("12.56", APPROVED), ("15.1", APPROVED), ("5", APPROVED), ("", APPROVED),
])
def test_the_cents_choose_the_outcome_whatever_the_separator(program, amount, state):
    status, _, body, _ = pay(program[0], amount)
    assert status == 200
    assert state in body.decode("utf-16-le")


@pytest.mark.parametrize("route, members", [
    ("Devolucion", {"numpedido": "P-1", "rtsoriginal": "000000000042"}),
    ("Devolucionterminal", {"terminal": "1", "numpedido": "P-1"}),
    ("Devoluciontarjeta", {"numpedido": "P-1"}),
])
def test_refunds_take_the_amounts_too(program, route, members):
    status, _, body, _ = pay(program[0], "7.51", route, members)
    assert status == 200
    assert DENIED in body.decode("utf-16-le")


def test_fifty_three_cents_stay_ten_seconds_at_the_pin_pad_and_are_approved(program):
    status, _, body, took = pay(program[0], "20.53")
    assert status == 200
    assert APPROVED in body.decode("utf-16-le")
    assert took >= 10, took


def test_fifty_four_cents_leave_no_closing_zero(program):
    status, headers, body, _ = pay(program[0], "20.54")
    assert status == 200
    assert len(body) == 2 * CAPACITY
    assert headers.get("Transfer-Encoding") == "chunked"
    text = body.decode("utf-16-le")
    assert APPROVED in text and text.rstrip(" ").endswith("</RespuestaTerminal>")


@pytest.mark.parametrize("settings, amount, state", [
    ({"outcome": "approved"}, "1.51", APPROVED),
    ({"outcome": "denied"}, "1.52", DENIED),
    ({"outcome": "cancelled"}, "1.50", CANCELLED),
    ({"delay_ms": 100}, "1.51", DENIED),
    ({"crash": "fnDllParaZelkaLatente"}, "1.55", APPROVED),
], ids=["outcome-over-51", "outcome-over-52", "outcome-alone", "delay-leaves-51", "crash-elsewhere-over-55"])
def test_a_setting_of_the_same_kind_wins_over_the_amount(program, settings, amount, state):
    proxy, terminal = program
    terminal.configure(**settings)
    status, _, body, _ = pay(proxy, amount)
    assert status == 200
    assert state in body.decode("utf-16-le")


def test_a_delay_setting_wins_over_fifty_three_cents(program):
    proxy, terminal = program
    terminal.configure(delay_ms=0)
    status, _, body, took = pay(proxy, "20.53")
    assert status == 200 and APPROVED in body.decode("utf-16-le")
    assert took < 9, took


def test_a_length_setting_wins_over_fifty_four_cents(program):
    proxy, terminal = program
    terminal.configure(result_units=100)
    status, _, body, _ = pay(proxy, "20.54")
    assert status == 200
    assert len(body) == 200


def test_fifty_five_cents_make_an_access_violation_in_the_library(start_proxy, tmp_path):
    terminal = Terminal(tmp_path / "terminal")
    proxy = start_proxy(environment=terminal.environment())
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        pay(proxy, "99.55")
    assert proxy.process.wait() == 1
    assert [export for export, _ in terminal.calls()] == ["fnDllOperPinPad"]
    crash_text = proxy.process.stderr_path.read_bytes()
    assert re.match(fault_head(b"writing") + rb"\tdllZelkaLatente\.dll\+0x[0-9a-f]+\n", crash_text), crash_text
