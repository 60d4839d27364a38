#!/usr/bin/env python3
"""Soak: the x64 build under Wine with the terminal simulator, under mixed traffic for a long while
(default 20 minutes; `make soak SECONDS=7200` for two hours). Run on demand: `make soak` or
`python3 bench/soak.py [SECONDS]`.

Traffic, all at once: pings; payments and refunds with and without a stay at the PIN pad, with and
without a result window; a second payment during one (429); cancels during payments; clients that
disconnect in the middle of a body and in the middle of a payment (the latter then sending the same
request again, which gets the answer it lost); slow clients that send a byte a
second; oversized heads; idle connections; and, at the start, the library not there yet (every
operation fails) and then put in place (once loaded, a library stays loaded).

Between rounds of that traffic come bursts: 1,500 connections opened together (more than the
server keeps open, so the longest waiting are closed for room), each then sending a ping, which
makes the server run about a thousand connection threads at once.

Reports the requests served, whether a payment was still possible within a second once the traffic
stopped (the busy flag never stuck), whether the program lived through it, and a sample after every
round, each taken in a pause of the traffic once its connections have closed and the threads kept
for new connections have left, so that they are alike: the serving process's resident memory,
private memory, handles and threads as Windows reports them, and the same process as Linux sees it
(resident anonymous and file-backed memory, address space, threads). A sample is printed as soon
as it is taken. The heap grows while the mixed traffic first runs (about six minutes under Wine)
and then stays: the early samples show that warm-up, and flatness is judged from the start (the
first sample after the first bursts) on. Exits non-zero when the program died, a payment was not
possible at the end, or memory or handles grew by more than 10 % from the start to the end."""
import collections
import http.client
import os
import pathlib
import random
import shutil
import socket
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness.simulator import program_folder  # noqa: E402
from harness.winehost import ARCH_X64, BUILD, X64, Display, Wine, WinProcess, free_port, wait_for_port, win_path  # noqa: E402

SECONDS = int(sys.argv[1]) if len(sys.argv) > 1 else int(os.environ.get("SOAK_SECONDS", "1200"))
PROCTOOL = ARCH_X64.tool("proctool")
invoices = iter(range(1, 10**9))


def new_payment():
    """A payment of an invoice of its own: the same body twice is the same request sent again."""
    return b'{"importe": "12.50", "numero": "F-%d"}' % next(invoices)


class Soak:
    def __init__(self, wine, work):
        self.wine = wine
        self.work = work
        self.settings = work / "terminal.txt"
        self.settings_lock = threading.Lock()
        self.configure()
        self.folder = work / "program"
        program = program_folder(self.folder, X64 / "dllZelkaLatente.dll", ARCH_X64.program)
        self.library = self.folder / "dllZelkaLatente.dll"
        self.port = free_port()
        self.process = WinProcess(wine, work / "run", program, ["-port", str(self.port)],
                                  {"HOME": win_path(work), "ZELKA_SIM_SETTINGS": win_path(self.settings)})
        wait_for_port(self.port, self.process)
        self.served = collections.Counter()
        self.counter_lock = threading.Lock()
        self.stopping = threading.Event()
        self.tool_runs = 0

    def configure(self, delay_ms=0, window=0):
        with self.settings_lock:
            self.settings.write_text(f"ZELKA_SIM_DELAY_MS={delay_ms}\nZELKA_SIM_WINDOW={window}\n")

    def count(self, what):
        with self.counter_lock:
            self.served[what] += 1

    def request(self, method, path, body=None, timeout=60):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, path, body=body)
            response = connection.getresponse()
            response.read()
            return response.status
        except (OSError, http.client.HTTPException):
            return None
        finally:
            connection.close()

    def tool(self, *arguments):
        self.tool_runs += 1
        run = WinProcess(self.wine, self.work / f"tool{self.tool_runs}", PROCTOOL, [str(a) for a in arguments])
        run.popen.wait(timeout=120)
        return run.stdout_path.read_text() if run.stdout_path.exists() else ""

    def child_pid(self):
        return int(self.tool("children", self.process.pid()).split()[0])

    def usage(self, pid):
        words = self.tool("usage", pid).split()
        return {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}

    # Traffic ------------------------------------------------------------------------------------

    def pings(self):
        while not self.stopping.is_set():
            self.count(f"ping {self.request('GET', '/ZELKA/Ping')}")
            time.sleep(0.05)

    def operations(self):
        """The terminal's own traffic, one scene after another, as a till and its mishaps make it."""
        draw = random.Random(2704)
        if not self.served:
            self.library_away_and_back()
        scenes = [self.quick_payment, self.payment_at_the_pin_pad, self.payment_with_a_window, self.busy_refusal,
                  self.cancelled_payment, self.refunds, self.start_and_stop, self.gone_during_a_payment,
                  self.gone_during_a_body]
        while not self.stopping.is_set():
            draw.choice(scenes)()

    def quick_payment(self):
        self.count(f"payment {self.request('POST', '/ZELKA/Pago', new_payment())}")

    def payment_at_the_pin_pad(self):
        self.configure(delay_ms=400)
        self.count(f"payment at the PIN pad {self.request('POST', '/ZELKA/Pago', new_payment())}")
        self.configure()

    def payment_with_a_window(self):
        self.configure(delay_ms=100, window=1)
        self.count(f"payment with a window {self.request('POST', '/ZELKA/Pago', new_payment())}")
        self.configure()

    def busy_refusal(self):
        self.configure(delay_ms=1500)
        first = threading.Thread(target=lambda: self.count(f"payment {self.request('POST', '/ZELKA/Pago', new_payment())}"))
        first.start()
        time.sleep(0.5)
        self.count(f"second payment {self.request('POST', '/ZELKA/Pago', new_payment())}")
        first.join()
        self.configure()

    def cancelled_payment(self):
        self.configure(delay_ms=30000)
        payment = threading.Thread(
            target=lambda: self.count(f"cancelled payment {self.request('POST', '/ZELKA/Pago', new_payment())}"))
        payment.start()
        time.sleep(0.5)
        self.count(f"cancel {self.request('POST', '/ZELKA/Cancelar', b'')}")
        payment.join()
        self.configure()

    def refunds(self):
        for route, body in (("Devolucion", b'{"numpedido": "P", "rtsoriginal": "1", "importe": "1", "numero": "F"}'),
                            ("Devolucionterminal", b'{"terminal": "1", "numpedido": "P", "importe": "1"}'),
                            ("Devoluciontarjeta", b'{"numpedido": "P", "importe": "1", "numero": "F"}')):
            self.count(f"refund {self.request('POST', '/ZELKA/' + route, body)}")

    def start_and_stop(self):
        self.count(f"init {self.request('POST', '/ZELKA/Init', b'{}')}")
        self.count(f"stop {self.request('POST', '/ZELKA/Stop', b'')}")

    def gone_during_a_payment(self):
        self.configure(delay_ms=800)
        body = new_payment()
        with socket.create_connection(("127.0.0.1", self.port)) as connection:
            connection.sendall(b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nContent-Length: %d\r\n\r\n%s"
                               % (len(body), body))
            time.sleep(0.2)
        self.count("client gone during a payment")
        time.sleep(1)
        self.configure()
        self.count(f"same payment sent again {self.request('POST', '/ZELKA/Pago', body)}")

    def gone_during_a_body(self):
        with socket.create_connection(("127.0.0.1", self.port)) as connection:
            connection.sendall(b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n{\"importe\"")
            time.sleep(0.2)
        self.count("client gone during a body")

    def library_away_and_back(self):
        away = self.library.with_name("away.dll")
        self.library.rename(away)
        for route in ("Pago", "Init", "Stop", "Cancelar", "Devoluciontarjeta") * 4:
            self.count(f"{route} without the library {self.request('POST', '/ZELKA/' + route, b'{}')}")
        away.rename(self.library)
        self.count(f"payment with the library back {self.request('POST', '/ZELKA/Pago', new_payment())}")

    def slow_clients(self):
        """Heads sent a byte a second, several at a time, each answered or cut off at its deadline."""
        head = b"GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\n\r\n"
        while not self.stopping.is_set():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=150) as connection:
                    for byte in head:
                        if self.stopping.is_set():
                            break
                        connection.sendall(bytes([byte]))
                        time.sleep(1)
                    else:
                        self.count("slow client " + ("answered" if connection.recv(4096) else "closed"))
            except OSError:
                self.count("slow client cut off")

    def oversized_heads(self):
        head = b"GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\nX: " + b"y" * 1_100_000 + b"\r\n\r\n"
        while not self.stopping.is_set():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=30) as connection:
                    connection.sendall(head)
                    answer = connection.recv(64)
                    self.count(f"oversized head {answer[9:12].decode(errors='replace')}")
            except OSError:
                self.count("oversized head cut off")
            time.sleep(2)

    def burst(self, count=1500):
        """count connections opened together, then a ping on each; the answers read, all closed."""
        opened = []
        for _ in range(count):
            try:
                opened.append(socket.create_connection(("127.0.0.1", self.port), timeout=60))
            except OSError:
                self.count("burst connection not opened")
        for connection in opened:
            try:
                connection.sendall(b"GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\n\r\n")
            except OSError:
                pass
        for connection in opened:
            try:
                answer = connection.recv(64)
                self.count("burst ping " + (answer[9:12].decode(errors="replace") if answer else "closed"))
            except OSError:
                self.count("burst ping cut off")
            connection.close()

    def idle_connections(self):
        held = []
        while not self.stopping.is_set():
            try:
                held.append(socket.create_connection(("127.0.0.1", self.port), timeout=10))
            except OSError:
                pass
            if len(held) > 50:
                held.pop(0).close()
            self.count("idle connection")
            time.sleep(0.5)
        for connection in held:
            connection.close()


def traffic(soak, seconds):
    """Every kind of traffic at once for that long, then until each client has finished."""
    soak.stopping.clear()
    workers = [threading.Thread(target=target) for target in
               [soak.operations, soak.pings, soak.oversized_heads, soak.idle_connections] + [soak.slow_clients] * 4]
    for worker in workers:
        worker.start()
    time.sleep(seconds)
    soak.stopping.set()
    for worker in workers:
        worker.join(timeout=180)
    soak.configure()
    # Until the threads kept for new connections have left too.
    time.sleep(12)


def linux_view(process):
    """The serving process as Linux sees it (/proc status figures). Wine starts both the launched
    process and its child with the same command line and no Linux parent of theirs: the child is the
    one with more threads (the supervisor has two)."""
    folder = str(process.stdout_path.parents[1] / "program").replace("/", "\\")
    found = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if folder.encode() not in (entry / "cmdline").read_bytes():
                continue
            fields = dict(line.split(":", 1) for line in (entry / "status").read_text().splitlines() if ":" in line)
        except OSError:
            continue
        found[entry.name] = {name: fields[name].strip() for name in
                             ("VmRSS", "RssAnon", "RssFile", "VmSize", "Threads") if name in fields}
    return max(found.values(), key=lambda figures: int(figures.get("Threads", 0)), default={})


def sample(soak, child, samples, moment):
    usage = soak.usage(child)
    samples.append((moment, usage))
    linux = linux_view(soak.process)
    print(f"  {time.strftime('%H:%M:%S')} {moment:22}: resident {usage['working-set'] / 2**20:6.1f} MiB"
          f"  private {usage['private'] / 2**20:6.1f} MiB  handles {usage['handles']:5}  threads {usage['threads']:4}"
          f" | Linux: rss {linux.get('VmRSS', '?')} anon {linux.get('RssAnon', '?')} file {linux.get('RssFile', '?')}"
          f" size {linux.get('VmSize', '?')} threads {linux.get('Threads', '?')}", flush=True)


def rounds(seconds):
    """(moment, seconds of mixed traffic, bursts before it): warm-up, then bursts and steady traffic
    in turn, in rounds of about five minutes."""
    plan = [("warm-up", seconds * 0.05, 0), ("warm-up", seconds * 0.05, 0)]
    steady = seconds * 0.9
    step = max(steady / 18, 10)
    done = 0
    number = 0
    while done + step / 2 < steady:
        number += 1
        bursts = 3 if number % 6 == 1 else 0
        plan.append((f"round {number}" + (" after bursts" if bursts else ""), step, bursts))
        done += step
    return plan


def main():
    work = pathlib.Path(tempfile.mkdtemp(prefix="zelka-soak-"))
    display = Display()
    # A prefix of its own, so that the tests can run meanwhile without ending the soak's Wine.
    wine = Wine(display, BUILD / "soak-wineprefix", arch=ARCH_X64)
    soak = Soak(wine, work)
    samples = []
    failed = []
    print(f"Soak of {SECONDS} s under Wine (x64 build, terminal simulator); a sample after each round:", flush=True)
    try:
        child = soak.child_pid()
        sample(soak, child, samples, "before any traffic")
        for moment, seconds, bursts in rounds(SECONDS):
            for _ in range(bursts):
                soak.burst()
            if bursts:
                sample(soak, child, samples, "bursts' threads still kept")
                time.sleep(12)
                sample(soak, child, samples, "just after bursts")
            traffic(soak, seconds)
            sample(soak, child, samples, moment)
        stopped = time.monotonic()
        status = soak.request("POST", "/ZELKA/Pago", new_payment(), timeout=5)
        payment_after = time.monotonic() - stopped
        alive = soak.process.running()
        log = (work / "log.txt").read_bytes()
    finally:
        soak.process.stop()
        wine.close()
        display.close()

    print(f"  requests and events: {sum(soak.served.values())}")
    for what, count in sorted(soak.served.items()):
        print(f"    {count:7}  {what}")
    print(f"  payment after the traffic stopped: {status}, answered in {payment_after:.2f} s")
    print(f"  program alive at the end: {alive}; crash records in the log: {log.count(b'The child panicked')}")
    if not alive or b"The child panicked" in log:
        failed.append("the program died")
    if status != 200 or payment_after > 1:
        failed.append("no payment within a second after the traffic")
    start = next(usage for moment, usage in samples if moment.endswith("after bursts"))
    end = samples[-1][1]
    for measure in ("working-set", "private", "handles"):
        growth = end[measure] / start[measure] - 1
        print(f"  {measure} from the start (the first round after bursts) to the end: {growth:+.1%}")
        if growth > 0.10:
            failed.append(f"{measure} grew by {growth:.1%}")
    shutil.rmtree(work, ignore_errors=True)
    if failed:
        print("FAILED: " + "; ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
