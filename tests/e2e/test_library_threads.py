"""The library's threads, kept for the life of the program: the start, the payment and the refunds
on one thread, so that the window the simulator leaves on it at the start is still there at the
payment; stop and cancel on threads of their own, reaching the library while a payment or a cancel
is held; and a window left on the kept thread answers a message sent to every window."""
import concurrent.futures
import time

import pytest

from harness.desktop import Desktop
from harness.httpclient import request
from harness.simulator import Terminal
from harness.winehost import wait_until

PAYMENT = b'{"importe": "1", "numero": "2"}'
REFUND = b'{"numpedido": "p", "importe": "1", "numero": "3"}'


@pytest.fixture
def terminal(tmp_path):
    return Terminal(tmp_path / "terminal")


def post(proxy, route, body=b"{}", timeout=30):
    return request(proxy.port, "POST", "/ZELKA/" + route, body=body, timeout=timeout)


def call_lines(terminal):
    return {entry["export"]: entry for entry in terminal.journal() if entry["event"] == "call"}


def events(terminal):
    return [(entry["event"], entry["export"]) for entry in terminal.journal()]


def test_payment_and_refund_run_on_the_start_thread_whose_window_is_still_there(start_proxy, terminal):
    proxy = start_proxy(environment=terminal.environment())
    assert post(proxy, "Init")[0] == 200
    start = call_lines(terminal)
    assert start["fnDllIniZelkaLatente"]["start_window"] is None, "no start has made a window before the first"

    terminal.configure()
    for route, body in [("Pago", PAYMENT), ("Devoluciontarjeta", REFUND), ("Stop", b"{}"), ("Pago", PAYMENT)]:
        assert post(proxy, route, body)[0] == 200, route
    calls = [entry for entry in terminal.journal() if entry["event"] == "call"]
    gated = start["fnDllIniZelkaLatente"]["thread"]
    assert [(entry["export"], entry["thread"] == gated, entry["start_window"]) for entry in calls] == [
        ("fnDllOperPinPad", True, True), ("fnDllComContableTrj", True, True),
        ("fnDllParaZelkaLatente", False, True), ("fnDllOperPinPad", True, True)]
    assert calls[2]["thread"] == start["fnDllParaZelkaLatente"]["thread"], "the stops share their kept thread"


def test_cancel_and_stop_reach_the_library_while_a_payment_and_a_cancel_are_held(start_proxy, terminal):
    terminal.configure(delay_ms=60000, cancel_delay_ms=6000)
    proxy = start_proxy(environment=terminal.environment())
    with concurrent.futures.ThreadPoolExecutor() as pool:
        payment = pool.submit(post, proxy, "Pago", PAYMENT, 90)
        assert wait_until(lambda: "fnDllOperPinPad" in call_lines(terminal))
        cancel = pool.submit(post, proxy, "Cancelar")
        assert wait_until(lambda: "fnDllCancelaOperPinPad" in call_lines(terminal))
        started = time.monotonic()
        assert post(proxy, "Stop")[::2] == (200, b"0")
        stop_took = time.monotonic() - started
        assert not cancel.done(), "the cancel was not held while the stop ran"
        assert cancel.result(timeout=30)[::2] == (200, b"0")
        status, _, body = payment.result(timeout=30)
    assert status == 200
    assert "<Estado>CANCELADA</Estado>" in body.decode("utf-16-le")
    assert stop_took < 3, f"the stop waited {stop_took:.1f} s"
    assert events(terminal)[:4] == [("call", "fnDllOperPinPad"), ("call", "fnDllCancelaOperPinPad"),
                                    ("call", "fnDllParaZelkaLatente"), ("return", "fnDllParaZelkaLatente")]
    threads = {export: entry["thread"] for export, entry in call_lines(terminal).items()}
    assert len(set(threads.values())) == 3, threads


def test_window_left_on_the_kept_thread_answers_a_message_to_every_window(start_proxy, terminal, wine, display,
                                                                          tmp_path):
    proxy = start_proxy(environment=terminal.environment())
    assert post(proxy, "Init")[0] == 200
    assert post(proxy, "Stop")[0] == 200
    assert call_lines(terminal)["fnDllParaZelkaLatente"]["start_window"] is True
    answered = Desktop(wine, display, tmp_path / "desktop").control("broadcast")
    assert len(answered) == 1 and int(answered[0]) < 5000, answered
