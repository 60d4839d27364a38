#!/usr/bin/env python3
"""Ping throughput and latency with wrk: the service against a bare Boost.Beast server built with
the same compiler, under Wine (x64 build) and natively. Prints the figures and the ratios ours/bare;
under Wine also the resident memory of our two processes (the supervising one and the supervised
copy that serves), of the bare server and of the fair anchor for a tray program, the bare server
with a window, a message loop and a notification-area icon (under the same load), after the load
and once our idle connection threads end, with a breakdown of each from /proc/PID/smaps.
Then, under Wine on one connection, ping against a payment with the simulator answering at once,
and what one durable journal line costs on the same disk: a payment writes two before its answer,
so it should cost no more than a ping, two flushes and a quarter of a millisecond; and what handing
a call to the library's kept thread and back costs.

Environment: ZELKA_BUILD (build folder), BENCH_SECONDS (per run, default 8), BENCH_CONNECTIONS
(default 16), BENCH_ROUNDS (alternating rounds per server, default 2), BENCH_FLUSHES (flush probe
tries, default 400)."""
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness.winehost import ARCH_X64, BUILD, Display, Wine, WinProcess, X64, free_port, wait_for_port, win_path  # noqa: E402

SECONDS = int(os.environ.get("BENCH_SECONDS", "8"))
CONNECTIONS = int(os.environ.get("BENCH_CONNECTIONS", "16"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "2"))
FLUSHES = int(os.environ.get("BENCH_FLUSHES", "400"))
# What a payment may cost beyond a ping and its two durable journal lines.
PAYMENT_ALLOWANCE_MS = 0.25
# The serving process's resident memory after the load, at most, against the bare tray server's.
TRAY_ANCHOR_ALLOWANCE = 1.25
TRAY_ANCHOR = "bare with a tray icon"
NATIVE = BUILD / "bench-native"


class NativeProcess:
    start_seconds = 10

    def __init__(self, command):
        self.popen = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)

    def running(self):
        return self.popen.poll() is None

    def stderr(self):
        return ""

    def describe(self):
        return f"exit status {self.popen.poll()}"

    def stop(self):
        self.popen.kill()
        self.popen.wait()


def wine_processes(program, port):
    """The Linux processes in which Wine runs program with port among its arguments (its launcher
    left out), oldest first: ours starts supervising, and the supervised copy after it."""
    path, port = win_path(program).encode(), str(port).encode()
    started = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            arguments = (entry / "cmdline").read_bytes().split(b"\0")
            if path in arguments and port in arguments and not any(a.endswith(b"launch.exe") for a in arguments):
                started.append((int((entry / "stat").read_text().rsplit(")", 1)[1].split()[19]), entry))
        except (OSError, ValueError):
            continue
    return [entry for _, entry in sorted(started)]


def resident(process):
    """Linux's VmRSS of a process in MiB, and its number of threads."""
    status = (process / "status").read_text()
    return (int(re.search(r"VmRSS:\s+(\d+) kB", status).group(1)) / 1024,
            int(re.search(r"Threads:\s+(\d+)", status).group(1)))


def smaps_breakdown(process):
    """A process's resident memory in MiB by what backs it: anonymous memory (heaps, stacks, Wine's
    own), the Windows modules (.exe, .dll), Wine's and the system's Linux libraries (.so), other
    files (fonts, the registry, locale data)."""
    kinds = {"anonymous": 0, "Windows modules": 0, "Linux libraries": 0, "other files": 0}
    kind = "anonymous"
    for line in (process / "smaps").read_text().splitlines():
        words = line.split()
        if not words[0].endswith(":"):
            path = words[5] if len(words) > 5 else ""
            name = path.lower()
            kind = ("anonymous" if not path or path.startswith("[") else
                    "Windows modules" if name.endswith((".dll", ".exe", ".drv", ".sys")) else
                    "Linux libraries" if ".so" in name else "other files")
        elif words[0] == "Rss:":
            kinds[kind] += int(words[1])
    return {name: kib / 1024 for name, kib in kinds.items()}


class WineMemory:
    """The resident memory of our program's two Wine processes and of the yardstick servers."""

    # Our connection threads stay this long after their last connection (src/http/listener.cpp).
    IDLE_THREADS_KEPT_SECONDS = 10

    def __init__(self, programs, ports):
        supervising, supervised = wine_processes(programs["ours"], ports["ours"])
        self.processes = {"ours, supervising": supervising, "ours, supervised": supervised}
        for name, program in programs.items():
            if name != "ours":
                (self.processes[name],) = wine_processes(program, ports[name])
        self.serving_threads = {name: resident(process)[1] for name, process in self.processes.items()}
        self.figures = {}
        self.breakdowns = {}

    def read(self, moment):
        self.figures[moment] = {name: resident(process) for name, process in self.processes.items()}
        self.breakdowns[moment] = {name: smaps_breakdown(process) for name, process in self.processes.items()}

    def read_once_idle(self, moment):
        """Reads once every process is back to the threads it had before the load (the bare servers'
        end with their connections, ours are kept a while)."""
        deadline = time.monotonic() + self.IDLE_THREADS_KEPT_SECONDS + 5
        while time.monotonic() < deadline and any(resident(process)[1] > self.serving_threads[name]
                                                  for name, process in self.processes.items()):
            time.sleep(0.5)
        self.read(moment)

    def print(self):
        print("  resident memory (Linux VmRSS of each Wine process), MiB and threads; by what backs it (smaps):")
        for moment, figures in self.figures.items():
            print(f"    {moment}:")
            for name, (mib, threads) in figures.items():
                kinds = "  ".join(f"{kind} {kib:5.1f}" for kind, kib in self.breakdowns[moment][name].items())
                print(f"      {name:21} {mib:6.1f} MiB {threads:3d} threads  ({kinds})")
            bare, anchor = figures["bare"][0], figures[TRAY_ANCHOR][0]
            serving = figures["ours, supervised"][0]
            print(f"      ratio to bare: supervising {figures['ours, supervising'][0] / bare:.2f},"
                  f" supervised {serving / bare:.2f}; supervised to the bare tray server {serving / anchor:.2f}"
                  f" (at most {TRAY_ANCHOR_ALLOWANCE})")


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


def compare(label, starts, watch_memory=None):
    """starts: each server's name (ours, bare and any other yardstick) and how to start it on a port.
    watch_memory, given, makes the servers' WineMemory from their ports, read after the load."""
    results = {name: [] for name in starts}
    servers = {}
    memory = None
    try:
        for name, start in starts.items():
            port = free_port()
            servers[name] = (port, start(port))
            wait_for_port(port, servers[name][1])
        if watch_memory:
            memory = watch_memory({name: port for name, (port, _) in servers.items()})
        for _ in range(ROUNDS):
            for name in starts:
                results[name].append(wrk(servers[name][0]))
        if memory:
            memory.read("after the load")
            memory.read_once_idle("once the connection threads have ended")
    finally:
        for _, process in servers.values():
            process.stop()
    print(f"\n{label}: wrk -t1 -c{CONNECTIONS} -d{SECONDS}s, {ROUNDS} alternating rounds, GET /ZELKA/Ping")
    for name, runs in results.items():
        print(f"  {name:21}: {statistics.median(r['rate'] for r in runs):10.0f} req/s"
              f"  p50 {statistics.median(r['p50'] for r in runs):7.3f} ms"
              f"  p99 {statistics.median(r['p99'] for r in runs):7.3f} ms"
              f"  {' '.join(r['errors'] for r in runs if r['errors'])}")
    ratio = statistics.median(r["rate"] for r in results["ours"]) / statistics.median(r["rate"] for r in results["bare"])
    print(f"  throughput ratio ours/bare: {ratio:.2f}")
    if memory:
        memory.print()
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
    return {name: statistics.median(r["p50"] for r in runs) for name, runs in rounds.items()}


def flush_probe(wine, folder):
    """The median cost of appending a journal-sized line to a file in folder and flushing it: with
    the file kept open, and opened and closed around each line."""
    process = WinProcess(wine, folder / "flush-probe", X64 / "bench" / "flush_probe.exe",
                         [win_path(folder), str(FLUSHES)])
    assert process.wait(timeout=300) == 0, process.describe()
    figures = dict(line.split() for line in process.stdout_path.read_text().splitlines())
    print(f"\nFlush probe in the journal's folder: {figures['tries']} lines of {figures['line_bytes']} bytes,"
          f" each appended and flushed (FlushFileBuffers)")
    print(f"  file kept open  : p50 {float(figures['kept_open_p50_ms']):7.3f} ms")
    print(f"  opened per line : p50 {float(figures['reopened_p50_ms']):7.3f} ms")
    return float(figures["kept_open_p50_ms"])


def handoff_probe(wine, folder):
    """What every payment pays for running the library on a thread of its own: an empty call handed to
    a kept thread and its result taken back, the thread back in its wait before each call."""
    process = WinProcess(wine, folder / "handoff-probe", X64 / "bench" / "handoff_probe.exe", ["2000"])
    assert process.wait(timeout=300) == 0, process.describe()
    figures = dict(line.split() for line in process.stdout_path.read_text().splitlines())
    print(f"\nHand-over to the library's kept thread and back, an empty call, {figures['tries']} tries:"
          f" p50 {float(figures['handoff_p50_ms']):.3f} ms, p90 {float(figures['handoff_p90_ms']):.3f} ms")


def durability_budget(p50, flush):
    budget = p50["ping"] + 2 * flush + PAYMENT_ALLOWANCE_MS
    verdict = "met" if p50["payment"] <= budget else f"NOT met, {p50['payment'] - budget:.3f} ms over"
    print(f"\nDurability budget: ping p50 {p50['ping']:.3f} + 2 flushes x {flush:.3f} + {PAYMENT_ALLOWANCE_MS}"
          f" = {budget:.3f} ms; payment p50 {p50['payment']:.3f} ms: {verdict}")


def main():
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(NATIVE), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DZELKA_SANITIZE=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", str(NATIVE), "native_service", "bare_server", "api_bench", "journal_bench"],
                   check=True, stdout=subprocess.DEVNULL)
    work = pathlib.Path(tempfile.mkdtemp(prefix="zelka-bench-"))

    compare("Native (Linux)", {
        "ours": lambda port: NativeProcess([str(NATIVE / "bench" / "native_service"), str(work / "native-log.txt"),
                                            "-port", str(port)]),
        "bare": lambda port: NativeProcess([str(NATIVE / "bench" / "bare_server"), str(port)])})

    display = Display()
    wine = Wine(display, arch=ARCH_X64)
    programs = {"ours": X64 / "proxyzelka.exe", "bare": X64 / "bench" / "bare_server.exe",
                TRAY_ANCHOR: X64 / "bench" / "bare_tray_server.exe"}
    try:
        compare("Windows x64 build under Wine", {
            "ours": lambda port: WinProcess(wine, work / "ours", programs["ours"], ["-port", str(port)],
                                            {"HOME": win_path(work)}),
            "bare": lambda port: WinProcess(wine, work / "bare", programs["bare"], [str(port)]),
            TRAY_ANCHOR: lambda port: WinProcess(wine, work / "bare-tray", programs[TRAY_ANCHOR], [str(port)])},
            watch_memory=lambda ports: WineMemory(programs, ports))
    finally:
        wine.close()
        display.close()

    display = Display()
    wine = Wine(display, arch=ARCH_X64)
    try:
        on_disk = payment_round_trip(wine, work / "disk", "on the disk")
        durability_budget(on_disk, flush_probe(wine, work / "disk"))
        # tmpfs takes a flush for free: the difference is what the journal's flushes cost, and what
        # is left over the ping is what a payment costs besides its flushes, whatever the disk does.
        memory = pathlib.Path(tempfile.mkdtemp(prefix="zelka-bench-", dir="/dev/shm"))
        in_memory = payment_round_trip(wine, memory, "in memory (tmpfs)")
        durability_budget(in_memory, flush_probe(wine, memory))
        handoff_probe(wine, memory)
        print(f"\n  the journal's flushes to the disk add {on_disk['payment'] - in_memory['payment']:.3f} ms"
              f" to a payment (p50)")
    finally:
        wine.close()
        display.close()

    print("\nResult conversion and body reader (Google Benchmark, native Release):")
    subprocess.run([str(NATIVE / "bench" / "api_bench"), "--benchmark_min_time=0.5"], check=True)

    print("\nOperations journal with two ~11 MB files: lookups and opening (Google Benchmark, native Release):")
    subprocess.run([str(NATIVE / "bench" / "journal_bench"), "--benchmark_min_time=0.5"], check=True)


if __name__ == "__main__":
    main()
