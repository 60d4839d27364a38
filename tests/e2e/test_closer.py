"""The result window closer: while a terminal operation runs, every top-level window titled with one
of the library's result titles is closed once a second and each close is logged; nothing else is
touched, and nothing at all while no operation runs."""
import json
import re
import time

import pytest

from harness.desktop import TITLED_WINDOW
from harness.httpclient import request
from harness.records import PREFIX, STAMP, count, own_record
from harness.simulator import Terminal
from harness.winehost import ARCH, WinProcess, wait_until

AUTORIZADA = "Operación Autorizada"
DENEGADA = "Operación Denegada"
CANCELADA = "Error Transacción cancelada"
PAYMENT = json.dumps({"importe": "1250", "numero": "F-0001"})
ANY_CLOSER_RECORD = re.compile(PREFIX + rb"\n" + STAMP + rb" closewindows\(\) [^\n]*\n\n")


def closer_record(title):
    return own_record(b"closewindows() " + title.encode())


def closer_records(log):
    """Records of closed windows, whatever their title."""
    return count(ANY_CLOSER_RECORD, log)


class TitledWindows:
    """Top-level windows of another program, each reporting the close requests it gets."""

    def __init__(self, wine, folder, titles, stay=False, child=None):
        self.titles = titles
        arguments = (["--stay"] if stay else []) + (["--child", child] if child else []) + titles
        self.process = WinProcess(wine, folder, TITLED_WINDOW, arguments)
        # A Wine program's start has been seen to stall for half a minute: it gets the same time as
        # a program gets to start listening.
        assert wait_until(lambda: b"shown" in self.output(), timeout=60), self.process.describe()

    def output(self):
        path = self.process.stdout_path
        return path.read_bytes() if path.exists() else b""

    def closes(self, title):
        """How many close requests the window with this title got."""
        place = self.titles.index(title) + 1
        return self.output().splitlines().count(b"WM_CLOSE %d" % place)


@pytest.fixture
def terminal(tmp_path):
    return Terminal(tmp_path / "terminal")


@pytest.fixture
def titled_windows(wine, tmp_path):
    shown = []

    def show(titles, stay=False, child=None):
        windows = TitledWindows(wine, tmp_path / f"windows{len(shown)}", titles, stay, child)
        shown.append(windows)
        return windows

    yield show
    for windows in shown:
        windows.process.stop()


def pay(port):
    return request(port, "POST", "/ZELKA/Pago", PAYMENT, {"Content-Type": "application/json"}, timeout=60)


@pytest.mark.parametrize("outcome, title", [("approved", AUTORIZADA), ("denied", DENEGADA), ("cancelled", CANCELADA)])
def test_the_result_window_of_a_payment_is_closed_and_logged(start_proxy, terminal, outcome, title):
    terminal.configure(window=1, outcome=outcome)
    proxy = start_proxy(environment=terminal.environment())
    # The simulator returns only once its result window is gone: without the closer this would wait.
    started = time.monotonic()
    status, _, body = pay(proxy.port)
    print(f"payment with its result window answered in {time.monotonic() - started:.2f} s")
    assert status == 200 and body
    assert count(closer_record(title), proxy.log()) == 1
    assert closer_records(proxy.log()) == 1


def test_a_window_that_stays_is_logged_and_asked_again_at_every_pass(start_proxy, terminal, titled_windows):
    proxy = start_proxy(environment=terminal.environment())
    windows = titled_windows([DENEGADA], stay=True)
    terminal.configure(delay_ms=3500)
    started = time.monotonic()
    status, _, _ = pay(proxy.port)
    busy = time.monotonic() - started
    assert status == 200
    closes = windows.closes(DENEGADA)
    records = count(closer_record(DENEGADA), proxy.log())
    print(f"{closes} close requests and {records} records in {busy:.2f} s of payment")
    # One pass a second while the payment runs: the first at once, then every second.
    assert closes == records
    assert int(busy) - 1 <= closes <= int(busy) + 2


def test_only_exact_titles_of_top_level_windows_are_closed_and_only_during_an_operation(
        start_proxy, terminal, titled_windows):
    proxy = start_proxy(environment=terminal.environment())
    look_alikes = ["operación autorizada", "Operacion Autorizada", "OPERACIÓN DENEGADA", " Operación Denegada",
                   "Operación Denegada ", "Error Transacción cancelada.", "Error Transaccion cancelada",
                   "Error  Transacción cancelada", "Operación Denegada" + "x" * 1000]
    exact = [AUTORIZADA, CANCELADA]
    # A control inside another window, with a result title of its own, is no top-level window.
    windows = titled_windows(look_alikes + exact, child=DENEGADA)

    # Idle: the closer looks at nothing, whatever stands on the desktop.
    time.sleep(2.5)
    assert windows.output().count(b"WM_CLOSE") == 0
    assert closer_records(proxy.log()) == 0

    terminal.configure(delay_ms=2000)
    assert pay(proxy.port)[0] == 200
    assert wait_until(lambda: all(windows.closes(title) == 1 for title in exact), timeout=10), windows.output()
    log = proxy.log()
    for title in exact:
        assert count(closer_record(title), log) == 1
    assert all(windows.closes(title) == 0 for title in look_alikes), windows.output()
    assert count(closer_record(DENEGADA), log) == 0
    assert closer_records(log) == len(exact)


def test_every_start_of_an_operation_wakes_the_closer(wine, tmp_path):
    """The closer sleeps while no operation runs and is woken by the take of the busy flag. Under
    Windows' runtime a wake lost between the waiter's look and its sleep left the closer asleep
    through a payment, its result window open and the flag taken for good (seen in the soak).
    Hand-shakes of take, wake, release, sleep on the product's own flag: with the lost wake, four
    runs in five of 20,000 rounds missed one."""
    rounds = 100_000
    run = WinProcess(wine, tmp_path / "wakes", ARCH.tool("busyflagwakes"), [str(rounds)])
    status = run.wait(timeout=600)
    output = run.stdout_path.read_text()
    assert (status, output) == (0, f"{rounds} rounds, every wake came\n")
