#!/usr/bin/env python3
"""How long a payment's answer waits after the simulator's result window appears: the window is
closed by the program, the library call returns, and the answer goes out. Under Wine (x64 build),
payments one after another, each with a stay at the PIN pad of its own (drawn between 200 and
1,200 ms, so that windows appear at any moment of the closer's rhythm); prints p50 and p95.

Environment: ZELKA_BUILD (build folder), BENCH_PAYMENTS (default 40)."""
import http.client
import json
import os
import pathlib
import random
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness.winehost import ARCH_X64, Display, Wine, WinProcess, X64, free_port, wait_for_port, win_path  # noqa: E402

PAYMENTS = int(os.environ.get("BENCH_PAYMENTS", "40"))


def pay(port):
    """Sends a payment; the wall-clock time (ms since 1970) at which its whole answer had come."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request("POST", "/ZELKA/Pago", body=b'{"importe": "1", "numero": "F-1"}')
        response = connection.getresponse()
        response.read()
        assert response.status == 200, response.status
        return time.time() * 1000
    finally:
        connection.close()


def main():
    work = pathlib.Path(tempfile.mkdtemp(prefix="zelka-window-bench-"))
    settings = work / "settings.txt"
    journal = work / "journal.txt"
    draw = random.Random(2704)
    display = Display()
    wine = Wine(display, arch=ARCH_X64)
    port = free_port()
    process = WinProcess(wine, work / "run", X64 / "proxyzelka.exe", ["-port", str(port)],
                         {"HOME": win_path(work), "ZELKA_SIM_SETTINGS": win_path(settings),
                          "ZELKA_SIM_JOURNAL": win_path(journal)})
    waits = []
    try:
        wait_for_port(port, process)
        for _ in range(PAYMENTS):
            settings.write_text(f"ZELKA_SIM_WINDOW=1\nZELKA_SIM_DELAY_MS={draw.randint(200, 1200)}\n")
            journal.unlink(missing_ok=True)
            answered = pay(port)
            shown = [json.loads(line)["shown"] for line in journal.read_text().splitlines()
                     if json.loads(line)["event"] == "window"]
            waits.append(answered - shown[-1])
    finally:
        process.stop()
        wine.close()
        display.close()
    waits.sort()
    p95 = waits[min(len(waits) - 1, round(0.95 * len(waits)) - 1)]
    print(f"Result window shown -> payment answered, {PAYMENTS} payments:")
    print(f"  p50 {statistics.median(waits):7.1f} ms   p95 {p95:7.1f} ms   max {waits[-1]:7.1f} ms")


if __name__ == "__main__":
    main()
