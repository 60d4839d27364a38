#!/usr/bin/env python3
"""Ping throughput and latency with wrk: the service against a bare Boost.Beast server built with
the same compiler, under Wine (x64 build) and natively. Prints the figures and the ratios ours/bare.

Environment: ZELKA_BUILD (build folder), BENCH_SECONDS (per run, default 8), BENCH_CONNECTIONS
(default 16), BENCH_ROUNDS (alternating rounds per server, default 2)."""
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from winehost import BUILD, Display, Wine, WinProcess, X64, free_port, wait_for_port, win_path  # noqa: E402

SECONDS = int(os.environ.get("BENCH_SECONDS", "8"))
CONNECTIONS = int(os.environ.get("BENCH_CONNECTIONS", "16"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "2"))
NATIVE = BUILD / "bench-native"


class NativeProcess:
    def __init__(self, command):
        self.popen = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)

    def running(self):
        return self.popen.poll() is None

    def stderr(self):
        return ""

    def stop(self):
        self.popen.kill()
        self.popen.wait()


PAYMENT_SCRIPT = 'wrk.method = "POST"\nwrk.body = \'{"importe":"12.50","numero":"F-1"}\'\n'


def wrk(port, path="/ZELKA/Ping", connections=None, script=None):
    command = ["wrk", "-t1", f"-c{connections or CONNECTIONS}", f"-d{SECONDS}s", "--latency"]
    if script:
        command += ["-s", str(script)]
    output = subprocess.run(command + [f"http://127.0.0.1:{port}{path}"], capture_output=True, text=True,
                            check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: .*", output)
    latency = {p: re.search(rf"\s{p}%\s+([\d.]+)(us|ms|s)", output).groups() for p in ("50", "99")}
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}
    return {"rate": rate, "p50": float(latency["50"][0]) * scale[latency["50"][1]],
            "p99": float(latency["99"][0]) * scale[latency["99"][1]], "errors": errors.group(0) if errors else ""}


def compare(label, start_ours, start_bare):
    results = {"ours": [], "bare": []}
    servers = {}
    try:
        for name, start in (("ours", start_ours), ("bare", start_bare)):
            port = free_port()
            servers[name] = (port, start(port))
            wait_for_port(port, servers[name][1])
        for _ in range(ROUNDS):
            for name in ("ours", "bare"):
                results[name].append(wrk(servers[name][0]))
    finally:
        for _, process in servers.values():
            process.stop()
    print(f"\n{label}: wrk -t1 -c{CONNECTIONS} -d{SECONDS}s, {ROUNDS} alternating rounds, GET /ZELKA/Ping")
    for name in ("ours", "bare"):
        runs = results[name]
        print(f"  {name}: {statistics.median(r['rate'] for r in runs):10.0f} req/s"
              f"  p50 {statistics.median(r['p50'] for r in runs):7.3f} ms"
              f"  p99 {statistics.median(r['p99'] for r in runs):7.3f} ms"
              f"  {' '.join(r['errors'] for r in runs if r['errors'])}")
    ratio = statistics.median(r["rate"] for r in results["ours"]) / statistics.median(r["rate"] for r in results["bare"])
    print(f"  throughput ratio ours/bare: {ratio:.2f}")
    return ratio


def payment_round_trip(wine, work, label):
    """One connection, so that no payment finds another in progress: ping against payment. The
    operations journal lives in work, whose disk decides what its flushes cost."""
    work.mkdir(parents=True, exist_ok=True)
    script = work / "payment.lua"
    script.write_text(PAYMENT_SCRIPT)
    port = free_port()
    process = WinProcess(wine, work / "payments", X64 / "proxyzelka.exe", ["-port", str(port)],
                         {"HOME": win_path(work), "ZELKA_SIM_WINDOW": "0"})
    try:
        wait_for_port(port, process)
        rounds = {"ping": [], "payment": []}
        for _ in range(ROUNDS):
            rounds["ping"].append(wrk(port, connections=1))
            rounds["payment"].append(wrk(port, "/ZELKA/Pago", connections=1, script=script))
    finally:
        process.stop()
    print(f"\nPayment round trip under Wine against the simulator (no delay, no window), journal {label}:"
          f" wrk -t1 -c1 -d{SECONDS}s")
    for name, runs in rounds.items():
        print(f"  {name:8}: {statistics.median(r['rate'] for r in runs):8.0f} req/s"
              f"  p50 {statistics.median(r['p50'] for r in runs):7.3f} ms"
              f"  p99 {statistics.median(r['p99'] for r in runs):7.3f} ms"
              f"  {' '.join(r['errors'] for r in runs if r['errors'])}")
    ratio = statistics.median(r["p50"] for r in rounds["payment"]) / statistics.median(r["p50"] for r in rounds["ping"])
    print(f"  median latency ratio payment/ping: {ratio:.2f}")
    return statistics.median(r["p50"] for r in rounds["payment"])


def main():
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(NATIVE), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DZELKA_SANITIZE=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", str(NATIVE), "native_service", "bare_server", "api_bench", "journal_bench"],
                   check=True, stdout=subprocess.DEVNULL)
    work = pathlib.Path(tempfile.mkdtemp(prefix="zelka-bench-"))

    compare("Native (Linux)",
            lambda port: NativeProcess([str(NATIVE / "bench" / "native_service"), str(work / "native-log.txt"),
                                        "-port", str(port)]),
            lambda port: NativeProcess([str(NATIVE / "bench" / "bare_server"), str(port)]))

    display = Display()
    wine = Wine(display)
    try:
        compare("Windows x64 build under Wine",
                lambda port: WinProcess(wine, work / "ours", X64 / "proxyzelka.exe", ["-port", str(port)],
                                        {"HOME": win_path(work)}),
                lambda port: WinProcess(wine, work / "bare", X64 / "bench" / "bare_server.exe", [str(port)]))
    finally:
        wine.close()
        display.close()

    display = Display()
    wine = Wine(display)
    try:
        on_disk = payment_round_trip(wine, work / "disk", "on the disk")
        # tmpfs takes a flush for free: the difference is what the journal's three flushes cost.
        in_memory = payment_round_trip(wine, pathlib.Path(tempfile.mkdtemp(prefix="zelka-bench-", dir="/dev/shm")),
                                       "in memory (tmpfs)")
        print(f"\n  the journal's flushes to the disk add {on_disk - in_memory:.3f} ms to a payment (p50)")
    finally:
        wine.close()
        display.close()

    print("\nResult conversion and body reader (Google Benchmark, native Release):")
    subprocess.run([str(NATIVE / "bench" / "api_bench"), "--benchmark_min_time=0.5"], check=True)

    print("\nOperations journal with two ~11 MB files: lookups and opening (Google Benchmark, native Release):")
    subprocess.run([str(NATIVE / "bench" / "journal_bench"), "--benchmark_min_time=0.5"], check=True)


if __name__ == "__main__":
    main()
