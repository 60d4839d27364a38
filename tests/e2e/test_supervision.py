"""Crash supervision: the program runs its work in a supervised copy of itself, passes that copy's
error stream on, logs how the copy ended and ends with the matching status."""
import http.client
import re

import pytest

from harness.desktop import Desktop
from harness.httpclient import request
from harness.records import PREFIX, count, fault_head, own_record, start_record
from harness.winehost import ARCH, PROGRAM, ROOT, WinProcess, free_port, wait_for_port, wait_until, win_path

PROCTOOL = ARCH.tool("proctool")
TITLED_WINDOW = ARCH.tool("titledwindow")

USAGE = ("Usage of {program}:\n"
         "  -ip string\n    \tIP del server (default \"127.0.0.1\")\n"
         "  -metricas string\n    \tCarpeta del fichero de metricas para Prometheus (windows_exporter) (default \"\")\n"
         "  -origins string\n    \tOrigins web permitidos, separados por comas (default \"*\")\n"
         "  -port string\n    \tPuerto del server (default \"2704\")\n"
         "  -reiniciar\n    \tVolver a poner en marcha el servicio si se cae\n")

HEX40 = re.compile(r"[0-9a-f]{40}")


def exit_record(status):
    return own_record(b"exitStatus == %d" % status)


def panic_record(crash_text):
    return re.compile(PREFIX + re.escape(b"The child panicked:\n\n" + crash_text + b"\n"))


def signed32(code):
    return code - (1 << 32) if code >= 1 << 31 else code


class Supervised:
    """The program serving on a free port: the supervising process (the launcher's child) and the
    supervised process that it started."""

    def __init__(self, wine, tools, folder, arguments=(), environment=None, cwd=None, wait_job=False):
        self.port = free_port()
        self.home = folder / "home"
        self.home.mkdir(parents=True, exist_ok=True)
        environment = {"HOME": win_path(self.home), **(environment or {})}
        self.log_path = (cwd or self.home) / "log.txt"
        self.process = WinProcess(wine, folder / "run", PROGRAM, ["-port", str(self.port), *arguments],
                                  environment, cwd=cwd, wait_job=wait_job)
        try:
            wait_for_port(self.port, self.process, log_path=self.log_path)
            self.supervisor = self.process.pid()
            children = tools.run("children", self.supervisor).split()
            assert len(children) == 1, children
            self.child = int(children[0])
        except BaseException:
            # Not yet in the fixture's list: left running, it would serve into the tests after this one.
            self.process.stop()
            raise

    def log(self):
        return self.log_path.read_bytes() if self.log_path.exists() else b""


class Tools:
    """Runs proctool against the program's processes."""

    def __init__(self, wine, folder):
        self.wine = wine
        self.folder = folder
        self.runs = 0

    def run(self, *arguments):
        self.runs += 1
        tool = WinProcess(self.wine, self.folder / f"proctool{self.runs}", PROCTOOL, [str(a) for a in arguments])
        assert tool.wait() == 0, tool.stderr()
        return tool.stdout_path.read_text(encoding="utf-8")

    def environment(self, pid):
        variables = {}
        for line in self.run("environment", pid).splitlines():
            name, _, value = line.partition("=")
            variables[name] = value
        return variables


@pytest.fixture
def tools(wine, tmp_path):
    return Tools(wine, tmp_path / "tools")


@pytest.fixture
def supervised(wine, tools, tmp_path):
    """Starts the program and waits until it serves; everything started is ended with the test."""
    started = []

    def start(name="program", **options):
        program = Supervised(wine, tools, tmp_path / name, **options)
        started.append(program)
        return program

    yield start
    for program in started:
        program.process.stop()


@pytest.mark.parametrize("arguments, status, message", [
    (["-help"], 0, ""),
    (["-x", "ignored value"], 2, "flag provided but not defined: -x\n"),
    (["-port"], 2, "flag needs an argument: -port\n"),
    (["--port=1", "---ip"], 2, "bad flag syntax: ---ip\n"),
])
def test_help_and_bad_options_pass_through_and_log_the_exit_status(wine, tmp_path, arguments, status, message):
    # Started by a roundabout name, the supervised copy still gets the executable's full path as
    # its program name, which its usage text shows.
    roundabout = PROGRAM.parent / ".." / PROGRAM.parent.name / PROGRAM.name
    program = WinProcess(wine, tmp_path / "run", roundabout, arguments, {"HOME": win_path(tmp_path)})
    assert program.wait() == status
    assert program.stderr() == message + USAGE.format(program=win_path(PROGRAM))
    log = (tmp_path / "log.txt").read_bytes()
    assert count(exit_record(status), log) == 1, log
    assert b"panicked" not in log


@pytest.mark.parametrize("code", [3, 0x80000000, 0xC0000409, 0xDEADBEEF])
def test_any_other_exit_code_is_logged_signed_and_passed_on(supervised, tools, code):
    program = supervised()
    tools.run("terminate", program.child, hex(code))
    assert program.process.wait() == code
    log = program.log()
    assert count(exit_record(signed32(code)), log) == 1, log
    assert count(re.compile(rb"exitStatus == "), log) == 1
    assert program.process.stderr() == ""


@pytest.mark.parametrize("ip", ["with blanks", 'say "hi"', "ends in a backslash\\", 'two\\\\"quoted',
                                "\ttab", "cañón", ""])
def test_options_reach_the_supervised_process_unchanged(start_proxy, ip):
    port = free_port()
    proxy = start_proxy(["-ip", ip, "-port", str(port)], port=port, wait=False)
    record = start_record(f"{ip}:{port}")
    assert wait_until(lambda: count(record, proxy.log()) == 1), proxy.log()


def test_both_processes_append_to_the_log_of_the_current_folder(supervised, tools, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    no_home = {"HOME": "", "USERPROFILE": "", "HOMEDRIVE": "", "HOMEPATH": ""}
    program = supervised(environment=no_home, cwd=elsewhere)
    request(program.port, "GET", "/ZELKA/Ping")
    tools.run("terminate", program.child, 7)
    assert program.process.wait() == 7
    log = program.log()
    served = start_record(f"127.0.0.1:{program.port}").search(log)
    pinged = own_record(b"zelkaPing").search(log)
    ended = exit_record(7).search(log)
    assert served and pinged and ended, log
    assert served.start() < pinged.start() < ended.start()
    # The supervised copy makes the secret of the journal's fingerprints beside the log at its start.
    assert sorted(path.name for path in elsewhere.iterdir()) == ["log.txt", "operaciones.secreto"]


def test_supervised_process_gets_the_whole_environment_without_the_marker(supervised, tools):
    probe = {"ZELKA_PROBE": "a value = with blanks", "ZELKA_EMPTY_PROBE": ""}
    program = supervised(environment=probe)
    outer = tools.environment(program.supervisor)
    inner = tools.environment(program.child)
    markers = [(name, value) for name, value in outer.items() if HEX40.fullmatch(name) and HEX40.fullmatch(value)]
    assert len(markers) == 1, outer
    marker, marker_value = markers[0]
    assert inner == {name: value for name, value in outer.items() if name != marker}
    assert {name: inner.get(name) for name in probe} == probe

    # A variable of the marker's name in capitals with another value does not make the program the
    # supervised process (it did start one): the marker replaces it, and is gone in the child.
    program = supervised(name="upper", environment={marker.upper(): "not the marker"})
    outer = tools.environment(program.supervisor)
    inner = tools.environment(program.child)
    assert [value for name, value in outer.items() if name.lower() == marker] == [marker_value]
    assert [name for name in inner if name.lower() == marker] == []


def test_killing_the_supervising_process_leaves_the_supervised_one_serving(supervised, tools):
    program = supervised(wait_job=True)
    tools.run("terminate", program.supervisor, 9)
    assert wait_until(lambda: program.process.exit_status() == 9)
    status, _, body = request(program.port, "GET", "/ZELKA/Ping")
    assert (status, body) == (200, b"Pong")
    assert b"exitStatus" not in program.log()


def test_memory_fault_in_the_supervised_process_is_reported_and_logged(supervised, tools):
    program = supervised()
    tools.run("fault", program.child)
    assert program.process.wait() == 1
    crash_text = program.process.stderr_path.read_bytes()
    assert re.match(fault_head(b"executing") + rb"(\t[^\n]+\+0x[0-9a-f]+\n)+$", crash_text), crash_text
    assert re.search(rb"\tkernel32\.dll\+0x", crash_text, re.IGNORECASE), crash_text
    log = program.log()
    assert count(panic_record(crash_text), log) == 1, log
    assert b"exitStatus" not in log


def test_supervised_process_ends_its_own_fault_with_a_report_and_status_2(wine, tools, tmp_path):
    """Started with the marker, the program is the supervised process alone: its own fault filter,
    not Wine's debugger, ends it with 2 after the report."""
    header = (ROOT / "src" / "supervision" / "supervision.hpp").read_text()
    name, value = (re.search(rf'{constant} = "([0-9a-f]{{40}})"', header).group(1)
                   for constant in ("kSupervisionVariable", "kSupervisionValue"))
    port = free_port()
    program = WinProcess(wine, tmp_path / "run", PROGRAM, ["-port", str(port)],
                         {"HOME": win_path(tmp_path), name: value})
    try:
        wait_for_port(port, program)
        assert tools.run("children", program.pid()) == ""
        tools.run("fault", program.pid())
        assert program.wait() == 2
    finally:
        program.stop()
    assert re.match(fault_head(b"executing"), program.stderr_path.read_bytes()), program.stderr()
    log = (tmp_path / "log.txt").read_bytes()
    assert count(start_record(f"127.0.0.1:{port}"), log) == 1
    assert b"panicked" not in log and b"exitStatus" not in log


def test_quit_from_the_tray_ends_with_0_and_the_exit_status_record(start_proxy, wine, display, tmp_path):
    proxy = start_proxy()
    screen = Desktop(wine, display, tmp_path / "desktop")
    assert wait_until(lambda: screen.entries() == ["entry"]), screen.entries()
    screen.command_salir()
    assert proxy.process.wait(timeout=30) == 0
    log = proxy.log()
    on_exit = own_record(b"onExit()").search(log)
    ended = exit_record(0).search(log)
    assert on_exit and ended and on_exit.start() < ended.start(), log
    assert count(exit_record(0), log) == 1
    assert proxy.process.stderr() == ""


def test_fault_in_the_payment_library_during_a_payment_is_reported_and_logged(start_proxy):
    proxy = start_proxy(environment={"ZELKA_SIM_CRASH": "fnDllOperPinPad", "ZELKA_SIM_WINDOW": "0"})
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        request(proxy.port, "POST", "/ZELKA/Pago", b'{"importe": "1", "numero": "2"}')
    assert proxy.process.wait() == 1
    crash_text = proxy.process.stderr_path.read_bytes()
    assert re.match(fault_head(b"writing") + rb"\tdllZelkaLatente\.dll\+0x[0-9a-f]+\n(\t[^\n]+\+0x[0-9a-f]+\n)+$", crash_text), crash_text
    assert re.search(rb"\tproxyzelka\.exe\+0x", crash_text), crash_text
    log = proxy.log()
    assert count(panic_record(crash_text), log) == 1, log
    assert b"exitStatus" not in log


@pytest.mark.parametrize("ending", ["quit", "fault"])
def test_a_program_the_library_started_does_not_hold_up_the_ending(supervised, tools, wine, display, tmp_path,
                                                                   ending):
    """The library's companion program inherits the supervised process's error stream and outlives
    it: the supervising process still reads the crash report to its end, and ends at once."""
    environment = {"ZELKA_SIM_COMPANION": f'"{win_path(TITLED_WINDOW)}" --stay companion', "ZELKA_SIM_WINDOW": "0"}
    if ending == "fault":
        environment["ZELKA_SIM_CRASH"] = "fnDllOperPinPad"
    # The launcher's job then keeps the companion alive once the program has ended.
    program = supervised(environment=environment, wait_job=True)
    assert request(program.port, "POST", "/ZELKA/Init", b"{}")[0] == 200
    companions = tools.run("children", program.child).split()
    assert len(companions) == 1, companions
    try:
        if ending == "quit":
            Desktop(wine, display, tmp_path / "desktop").command_salir()
        else:
            with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
                request(program.port, "POST", "/ZELKA/Pago", b'{"importe": "1", "numero": "2"}')
        assert wait_until(lambda: program.process.exit_status() is not None, timeout=15)
        assert program.process.exit_status() == (0 if ending == "quit" else 1)
        log = program.log()
        if ending == "quit":
            assert count(exit_record(0), log) == 1, log
        else:
            crash_text = program.process.stderr_path.read_bytes()
            assert re.match(fault_head(b"writing") + rb"(\t[^\n]+\+0x[0-9a-f]+\n)+$", crash_text)
            assert count(panic_record(crash_text), log) == 1, log
        # Still running, and so still holding the stream's write end.
        usage = tools.run("usage", companions[0]).split()
        assert int(usage[usage.index("threads") + 1]) >= 1, usage
    finally:
        tools.run("terminate", companions[0], 0)
