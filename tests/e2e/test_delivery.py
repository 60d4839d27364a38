"""Whether an answer reached its till, as real clients leave a connection: one that gave up while the
customer was at the PIN pad (its answer kept for the same request sent again), one that only
half-closed (it gets its answer), one whose body was cut short (never a payment); and a lookup by an
invoice number that is not UTF-8."""
import json
import socket
import time
import urllib.parse

import pytest
import requests

from harness.httpclient import request
from harness.records import count, own_record
from harness.simulator import Terminal
from harness.winehost import wait_until

PAYMENT = json.dumps({"importe": "12.50", "numero": "F-0001"}).encode()


@pytest.fixture
def terminal(tmp_path):
    return Terminal(tmp_path / "terminal")


def url(proxy, path):
    return f"http://127.0.0.1:{proxy.port}{path}"


def latest(proxy):
    status, _, body = request(proxy.port, "GET", "/ZELKA/Operacion")
    assert status == 200
    return json.loads(body.decode("utf-8"))


def payments(terminal):
    return [name for name, _ in terminal.calls() if name == "fnDllOperPinPad"]


def exchange_then(port, data, ending):
    """Sends the bytes, ends the sending side as `ending` says, and reads until the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        # Corked, the last bytes and the end of the sending leave in one segment: the server sees
        # the end right behind them, whenever it looks.
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
        connection.sendall(data)
        if ending == "half-close":
            connection.shutdown(socket.SHUT_WR)
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
        return received


def pieces(body):
    """A body as a generator gives it, the end a moment after the object: the closing chunk comes
    after the server has read the object."""
    yield body
    time.sleep(0.5)


def post_giving_up(address, body, seconds):
    """requests uploads an iterable body chunked, gives up after `seconds` and closes its connection.
    (Debian's requests 2.28 sends such a body on a connection of its own that keeps only the
    process's default time-out, not the call's.)"""
    previous = socket.getdefaulttimeout()
    socket.setdefaulttimeout(seconds)
    try:
        with pytest.raises((requests.exceptions.Timeout, requests.exceptions.ConnectionError)) as failure:
            requests.post(address, data=pieces(body), timeout=seconds)
        assert "timed out" in str(failure.value)
    finally:
        socket.setdefaulttimeout(previous)


def test_a_chunked_upload_that_timed_out_at_the_pin_pad_keeps_its_answer_for_the_resend(start_proxy, terminal):
    """requests sends an iterable body chunked, its closing chunk after the object; it gives up (and
    closes) while the customer is at the PIN pad. The answer is not taken as delivered: the same
    request sent again gets it, and the customer is charged once."""
    terminal.configure(delay_ms=4000)
    proxy = start_proxy(environment=terminal.environment())
    post_giving_up(url(proxy, "/ZELKA/Pago"), PAYMENT, 1.5)
    undelivered = own_record(b"zelkaPago answer not delivered (operation 1)")
    assert wait_until(lambda: count(undelivered, proxy.log()) == 1), proxy.log()[-1500:]
    lost = latest(proxy)
    assert lost["entregada"] is False and "<Estado>AUTORIZADA</Estado>" in lost["resultado"]

    again = requests.post(url(proxy, "/ZELKA/Pago"), data=pieces(PAYMENT), timeout=30)
    assert again.status_code == 200 and again.content.decode("utf-16-le") == lost["resultado"]
    assert payments(terminal) == ["fnDllOperPinPad"]
    assert count(own_record(b"zelkaPago answer of operation 1 sent again: the same request came again"),
                 proxy.log()) == 1
    # A client that reads its answer and closes is told from one gone before it by the reset that
    # does not come: its delivery is recorded a moment after the answer.
    assert wait_until(lambda: latest(proxy)["entregada"] is True), latest(proxy)


@pytest.mark.parametrize("head", [
    b"POST /ZELKA/Pago HTTP/1.0\r\nContent-Length: %d\r\n\r\n%s",
    b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n%s\r\n0\r\n\r\n",
], ids=["HTTP/1.0", "chunked"])
def test_a_client_that_half_closed_after_its_request_gets_the_answer(start_proxy, terminal, head):
    """Some scripts and HTTP/1.0 clients end their sending once the request is out and read on."""
    terminal.configure(delay_ms=1500)
    proxy = start_proxy(environment=terminal.environment())
    answer = exchange_then(proxy.port, head % (len(PAYMENT), PAYMENT), "half-close")
    assert answer.split(b"\r\n", 1)[0].endswith(b" 200 OK"), answer[:200]
    assert "<Estado>AUTORIZADA</Estado>" in answer.split(b"\r\n\r\n", 1)[1].decode("utf-16-le")
    assert wait_until(lambda: latest(proxy)["entregada"] is True), latest(proxy)
    assert b"not delivered" not in proxy.log()


@pytest.mark.parametrize("head", [
    b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nContent-Length: %d\r\n\r\n%s",
    b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n%s\r\n",
], ids=["short Content-Length", "no closing chunk"])
def test_a_body_whose_connection_ended_before_its_end_never_reaches_the_pin_pad(start_proxy, terminal, head):
    """The object is whole, but the client closed before the body's declared end: it may pay again
    with another key, so this one is no payment."""
    proxy = start_proxy(environment=terminal.environment())
    data = head % (len(PAYMENT) + 10, PAYMENT) if b"Content-Length" in head else head % (len(PAYMENT), PAYMENT)
    answer = exchange_then(proxy.port, data, "half-close")
    assert answer.startswith(b"HTTP/1.1 400 "), answer[:200]
    assert payments(terminal) == []


def test_a_lookup_by_an_invoice_number_in_latin_1_finds_the_payment(start_proxy, terminal):
    """A till on an ANSI code page sends its invoice number's bytes as they are, in the body and in
    the lookup's query."""
    proxy = start_proxy(environment=terminal.environment())
    numero = "FAÑ-7".encode("latin-1")
    body = b'{"importe":"1.00","numero":"' + numero + b'"}'
    assert requests.post(url(proxy, "/ZELKA/Pago"), data=body, timeout=30).status_code == 200
    paid = latest(proxy)
    assert paid["numero"] == "FA\ufffd-7"

    for sent in (numero, b" " + numero + b" "):
        found = requests.get(url(proxy, "/ZELKA/Operacion"), params={"numero": sent}, timeout=30)
        assert "%D1" in found.url, found.url
        assert (found.status_code, found.json().get("id")) == (200, paid["id"]), urllib.parse.unquote(found.url)
