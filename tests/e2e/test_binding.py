"""The payment library binding through the program: the bytes each export receives, a library that
is missing or lacks an export, a cancel while a payment runs, and the simulator's result window."""
import concurrent.futures
import re
import shutil
import subprocess

import pytest

from harness.httpclient import raw_exchange, request
from harness.records import count, own_record
from harness.simulator import CAPACITY, CONVENTIONS, SIMULATOR, SIMULATOR_WITHOUT_PINPAD, Terminal, program_folder
from harness.winehost import X64, X86, wait_until, win_path

EXPORTS = {"fnDllCancelaOperPinPad", "fnDllComContableTrj", "fnDllIniZelkaLatente", "fnDllOperComContable",
           "fnDllOperComContableTerminal", "fnDllOperPinPad", "fnDllParaZelkaLatente"}
# The simulator's own export, which the maker's library does not have.
SIMULATOR_MARK = "zelkaSimulador"
ROUTES = ["Init", "Stop", "Pago", "Devolucion", "Devolucionterminal", "Devoluciontarjeta", "Cancelar"]
# Wine's English texts for ERROR_MOD_NOT_FOUND (126) and ERROR_PROC_NOT_FOUND (127).
MODULE_NOT_FOUND = b"Module not found."
PROCEDURE_NOT_FOUND = b"Procedure not found."
BUFFER = {"zeroed": True}
# Wine's system folder and Windows folder, searched after the program's folder.
WINDOWS_FOLDERS = ["C:\\windows\\system32", "C:\\windows"]


@pytest.fixture
def terminal(tmp_path):
    return Terminal(tmp_path / "terminal")


@pytest.fixture(params=list(CONVENTIONS))
def program_in_each_convention(request, tmp_path):
    """A folder with the program and the simulator built in one of the conventions."""
    return program_folder(tmp_path / "program", CONVENTIONS[request.param])


def post(proxy, route, body=b"{}", timeout=30):
    return request(proxy.port, "POST", "/ZELKA/" + route, body=body, timeout=timeout)


def post_raw(proxy, route, body=b"{}"):
    """The raw answer; empty when the server closed the connection without one."""
    head = f"POST /ZELKA/{route} HTTP/1.0\r\nContent-Length: {len(body)}\r\n\r\n".encode()
    return raw_exchange(proxy.port, head + body)


def failure_records(proxy, text):
    """How many "http: panic serving" records carry this error text."""
    return count(re.compile(rb"http: panic serving 127\.0\.0\.1:\d+: " + re.escape(text) + rb"\n"), proxy.log())


def searched_record(folders):
    """The record of a load that found the library in none of these folders."""
    return own_record(("dllZelkaLatente.dll is in none of the folders searched: " + "; ".join(folders)).encode())


def exports_of(library, objdump):
    table = subprocess.run([objdump, "-p", str(library)], check=True, capture_output=True, text=True).stdout
    names = table.split("[Ordinal/Name Pointer] Table", 1)[1]
    return set(re.findall(r"^\s+\[\s*\d+\] (\w+)$", names, re.MULTILINE))


@pytest.mark.parametrize("folder, objdump", [(X64, "x86_64-w64-mingw32-objdump"), (X86, "i686-w64-mingw32-objdump")],
                         ids=["x64", "x86"])
def test_simulator_is_built_beside_the_program_with_the_seven_exports_and_its_mark(folder, objdump):
    assert (folder / "proxyzelka.exe").exists()
    assert exports_of(folder / "dllZelkaLatente.dll", objdump) == EXPORTS | {SIMULATOR_MARK}
    variants = folder / "tests"
    assert exports_of(variants / "simulator-without-pinpad" / "dllZelkaLatente.dll", objdump) == (
        EXPORTS - {"fnDllOperPinPad"} | {SIMULATOR_MARK})
    assert exports_of(variants / "simulator-without-version" / "dllZelkaLatente.dll", objdump) == EXPORTS | {SIMULATOR_MARK}


@pytest.mark.parametrize("route, body, calls", [
    ("Pago", b'{"importe": "", "numero": "b"}',
     [("fnDllOperPinPad", [b"", b"b", b"PAGO", BUFFER, CAPACITY])]),
    ("Pago", b'{"importe": "\xc3\xb1\xe2\x82\xac \xf0\x9f\x98\x80", "numero": "\xff1"}',
     [("fnDllOperPinPad", ["ñ€ 😀".encode(), b"\xef\xbf\xbd1", b"PAGO", BUFFER, CAPACITY])]),
    ("Init", b'{"comercio": "c", "version": "v"}',
     [("fnDllParaZelkaLatente", []), ("fnDllIniZelkaLatente", [b"c", b"", b"", b"", b"v"])]),
    ("Devoluciontarjeta", b'{"numpedido": "p", "importe": "1"}',
     [("fnDllComContableTrj", [b"1", b"", b"p", b"", BUFFER, CAPACITY])]),
], ids=["empty", "utf8-bytes", "init", "refund-order"])
def test_texts_reach_the_library_as_their_bytes(start_proxy, terminal, program_in_each_convention, route, body, calls):
    proxy = start_proxy(program=program_in_each_convention, environment=terminal.environment())
    status, _, _ = post(proxy, route, body)
    assert status == 200
    assert terminal.calls() == calls


@pytest.mark.parametrize("route, body", [
    ("Pago", b'{"importe": "1", "numero": "a\\u0000b"}'),
    ("Init", b'{"comercio": "c", "firma": "\\u0000"}'),
    ("Devoluciontarjeta", b'{"numpedido": "\\u0000", "importe": "1"}'),
], ids=["payment", "init", "refund"])
def test_zero_character_in_a_value_is_refused_before_the_library(start_proxy, terminal, route, body):
    proxy = start_proxy(environment=terminal.environment())
    status, _, answer = post(proxy, route, body)
    assert (status, answer) == (400, b"Incorrect body")
    assert terminal.calls() == []
    # The busy flag is free again: the next operation runs.
    assert post(proxy, route, b"{}")[0] == 200


def test_absent_library_fails_every_call_until_it_is_put_in_place(start_proxy, terminal, tmp_path):
    folder, tools = tmp_path / "program", tmp_path / "tools"
    path = [win_path(tools), *WINDOWS_FOLDERS]
    proxy = start_proxy(program=program_folder(folder),
                        environment={**terminal.environment(), "PATH": ";".join(path) + ";"})
    for _ in range(2):
        for route in ROUTES:
            assert post_raw(proxy, route) == b"", route
    assert wait_until(lambda: failure_records(proxy, MODULE_NOT_FOUND) == 2 * len(ROUTES)), proxy.log()[-2000:]
    # Each failure also names the file and every folder searched, in the search's order, PATH's last.
    assert count(searched_record([win_path(folder), *WINDOWS_FOLDERS, *path]), proxy.log()) == 2 * len(ROUTES)
    assert count(own_record(b"zelkaPago start"), proxy.log()) == 2
    assert count(re.compile(rb" end\b"), proxy.log()) == 0

    shutil.copy2(SIMULATOR, folder / "dllZelkaLatente.dll")
    for route in ROUTES:
        status, _, _ = post(proxy, route)
        assert status == 200, route
    assert {export for export, _ in terminal.calls()} == EXPORTS


def test_library_only_in_the_current_folder_is_not_loaded(start_proxy, terminal, tmp_path):
    folder, current = tmp_path / "program", tmp_path / "current"
    current.mkdir()
    shutil.copy2(SIMULATOR, current / "dllZelkaLatente.dll")
    proxy = start_proxy(program=program_folder(folder), environment=terminal.environment(), cwd=current)
    assert post_raw(proxy, "Pago") == b""
    assert wait_until(lambda: failure_records(proxy, MODULE_NOT_FOUND) == 1), proxy.log()[-2000:]
    assert terminal.calls() == []
    assert win_path(current).encode() not in proxy.log()

    shutil.copy2(SIMULATOR, folder / "dllZelkaLatente.dll")
    assert post(proxy, "Pago")[0] == 200
    assert [export for export, _ in terminal.calls()] == ["fnDllOperPinPad"]


def test_missing_export_fails_only_its_own_operation(start_proxy, terminal, tmp_path):
    program = program_folder(tmp_path / "program", SIMULATOR_WITHOUT_PINPAD)
    proxy = start_proxy(program=program, environment=terminal.environment())
    text = b"Failed to find fnDllOperPinPad procedure in dllZelkaLatente.dll: " + PROCEDURE_NOT_FOUND
    missing = own_record(f"fnDllOperPinPad is missing from {win_path(program.parent / 'dllZelkaLatente.dll')}: ".encode()
                         + PROCEDURE_NOT_FOUND)
    for attempt in range(1, 3):
        assert post_raw(proxy, "Pago") == b""
        assert wait_until(lambda: failure_records(proxy, text) == attempt), proxy.log()[-2000:]
        assert count(missing, proxy.log()) == attempt
        # The failed payment left the busy flag free: the other operations all run.
        for route in ROUTES:
            if route != "Pago":
                status, _, _ = post(proxy, route)
                assert status == 200, route
    assert count(own_record(b"zelkaPago end"), proxy.log()) == 0
    assert "fnDllOperPinPad" not in {export for export, _ in terminal.calls()}


def test_cancel_reaches_the_library_while_a_payment_runs(start_proxy, terminal, program_in_each_convention):
    terminal.configure(delay_ms=60000)
    proxy = start_proxy(program=program_in_each_convention, environment=terminal.environment())
    with concurrent.futures.ThreadPoolExecutor() as pool:
        payment = pool.submit(post, proxy, "Pago", b'{"importe": "1", "numero": "2"}', 90)
        assert wait_until(lambda: [export for export, _ in terminal.calls()] == ["fnDllOperPinPad"])
        assert post(proxy, "Cancelar")[::2] == (200, b"0")
        status, _, body = payment.result(timeout=30)
    assert status == 200
    assert "<Estado>CANCELADA</Estado>" in body.decode("utf-16-le")
    events = [(entry["event"], entry["export"]) for entry in terminal.journal()]
    # The cancel came while the payment ran; which of the two returns first is the threads' race.
    assert events[:2] == [("call", "fnDllOperPinPad"), ("call", "fnDllCancelaOperPinPad")]
    assert sorted(events[2:]) == [("return", "fnDllCancelaOperPinPad"), ("return", "fnDllOperPinPad")]


def test_result_window_is_shown_titled_with_the_outcome_and_closed_by_the_program(start_proxy, terminal):
    proxy = start_proxy(environment=terminal.environment())
    outcomes = [("approved", "AUTORIZADA", "Operación Autorizada"), ("denied", "DENEGADA", "Operación Denegada"),
                ("cancelled", "CANCELADA", "Error Transacción cancelada")]
    for outcome, state, title in outcomes:
        terminal.configure(window=1, outcome=outcome)
        status, _, body = post(proxy, "Pago", timeout=60)
        assert status == 200
        assert f"<Estado>{state}</Estado><CodigoRespuesta>" in body.decode("utf-16-le")
        assert count(own_record(b"closewindows() " + title.encode()), proxy.log()) == 1
        assert terminal.journal()[-1] == {"event": "return", "export": "fnDllOperPinPad", "outcome": outcome}


def test_simulator_access_violation_ends_the_program(start_proxy, terminal):
    terminal.configure(crash="fnDllOperPinPad")
    proxy = start_proxy(environment=terminal.environment())
    assert post(proxy, "Stop")[0] == 200
    assert post_raw(proxy, "Pago") == b""
    assert wait_until(lambda: not proxy.process.running())
    assert proxy.process.wait() != 0
    assert terminal.calls()[-1][0] == "fnDllOperPinPad"
