"""Which payment library the program loaded: the load record with its path, version and where the
search found it, the tooltip that says so, and the simulator's mark on every answer once it loads."""
import pytest

from harness.httpclient import raw_exchange, request
from harness.records import count, own_record
from harness.simulator import SIMULATOR, SIMULATOR_WITHOUT_VERSION, Terminal, program_folder
from harness.winehost import wait_until, win_path
from test_tray import TOOLTIP, desktop, tooltip_shown, wait_for_tray  # noqa: F401 (desktop is a fixture)

LIBRARY = "dllZelkaLatente.dll"
THROUGH_PATH = ", found through PATH, not in the program's folder or the system folder"
THE_SIMULATOR = ", the terminal simulator, not the maker's library"
MARK = b"X-Zelka-Simulador: 1\r\n"
# Wine's own folders, searched after the library's.
WINDOWS_FOLDERS = "C:\\windows\\system32;C:\\windows"


@pytest.fixture
def terminal(tmp_path):
    return Terminal(tmp_path / "terminal")


def beside_the_program(tmp_path, library):
    """The program with the library beside it: (program, environment, the library's folder)."""
    folder = tmp_path / "program"
    return program_folder(folder, library), {}, folder


def along_path(tmp_path, library):
    """The program alone, the library in a folder named by PATH."""
    folder = tmp_path / "libraries"
    folder.mkdir()
    (folder / LIBRARY).write_bytes(library.read_bytes())
    return program_folder(tmp_path / "program"), {"PATH": f"{win_path(folder)};{WINDOWS_FOLDERS}"}, folder


def start_with(start_proxy, terminal, placement):
    program, environment, folder = placement
    return start_proxy(program=program, environment={**terminal.environment(), **environment}), folder


def stop(proxy):
    """An operation that loads the library and waits at no PIN pad."""
    status, headers, _ = request(proxy.port, "POST", "/ZELKA/Stop", body=b"{}")
    assert status == 200
    return headers


@pytest.mark.parametrize("place, library, expected", [
    (beside_the_program, SIMULATOR, ", version 1.2.0.0" + THE_SIMULATOR),
    (along_path, SIMULATOR_WITHOUT_VERSION, ", no version" + THROUGH_PATH + THE_SIMULATOR),
], ids=["beside-the-program", "along-path-without-version"])
def test_first_operation_logs_the_library_path_version_and_where_it_was_found(start_proxy, terminal, tmp_path,
                                                                               place, library, expected):
    proxy, folder = start_with(start_proxy, terminal, place(tmp_path, library))
    assert LIBRARY.encode() + b" loaded from " not in proxy.log()
    stop(proxy)
    stop(proxy)
    record = own_record(f"{LIBRARY} loaded from {win_path(folder / LIBRARY)}{expected}".encode())
    assert wait_until(lambda: count(record, proxy.log()) == 1), proxy.log()[-2000:]
    assert proxy.log().count(b" loaded from ") == 1


def head_of(answer):
    return answer.split(b"\r\n\r\n", 1)[0] + b"\r\n"


def heads_of_every_kind(port):
    """The heads of a ping, a missing page, a wrong method, a preflight and a malformed request."""
    requests = [
        b"GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
        b"GET /ZELKA/Nada HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
        b"GET /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
        b"OPTIONS /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nOrigin: http://pos.example\r\n"
        b"Access-Control-Request-Method: POST\r\nConnection: close\r\n\r\n",
        b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n",
    ]
    return [head_of(raw_exchange(port, data)) for data in requests]


def test_simulator_marks_every_answer_from_the_operation_that_loads_it_on(start_proxy, terminal):
    proxy = start_proxy(environment=terminal.environment())
    before = heads_of_every_kind(proxy.port)
    assert [head.split(b" ", 2)[1] for head in before] == [b"200", b"404", b"405", b"204", b"400"]
    assert all(MARK not in head for head in before), before
    assert stop(proxy)["X-Zelka-Simulador"] == "1"
    after = heads_of_every_kind(proxy.port)
    assert all(MARK in head for head in after), after
    status, headers, body = request(proxy.port, "POST", "/ZELKA/Pago", body=b'{"importe": "1", "numero": "2"}')
    assert (status, headers["X-Zelka-Simulador"]) == (200, "1")
    assert "<Terminal>SIMULADOR</Terminal>" in body.decode("utf-16-le")


def units(text):
    return len(text.encode("utf-16-le")) // 2


@pytest.mark.parametrize("place", [beside_the_program, along_path], ids=["beside-the-program", "along-path"])
def test_tooltip_says_simulador_and_names_a_folder_other_than_the_programs(start_proxy, desktop, terminal, tmp_path,
                                                                            place):
    proxy, folder = start_with(start_proxy, terminal, place(tmp_path, SIMULATOR))
    wait_for_tray(desktop)
    address = f"127.0.0.1:{proxy.port}"
    assert tooltip_shown(desktop) == [TOOLTIP + address]
    stop(proxy)
    first = f"ZELKA proxy version 1.2.0 SIMULADOR listening on {address}"
    shown = wait_until(lambda: (lines := tooltip_shown(desktop)) and lines[0] == first and lines, timeout=60)
    assert shown and shown[0] == first, shown
    if place is beside_the_program:
        assert shown == [first]
        return
    # The library's folder, whole or with "…" for its middle, within the notification area's limit.
    assert len(shown) == 2 and units(first + "\n" + shown[1]) <= 127, shown
    whole = win_path(folder)
    assert shown[1] == whole or (shown[1].startswith("Z:\\…\\") and whole.endswith(shown[1][len("Z:\\…"):])), shown
