"""The installer of the build under test on a till of its own: a fresh Wine prefix, apart from the one the
other tests share. Silent and interactive installs, the origins in the start at log-on, upgrades
that keep the installed options, wait for a payment at the PIN pad on any port of the copies they
end and end no other program, the simulator that never replaces the maker's library, the ACL of a
folder outside program files, Chrome's and Edge's policies for the origins, the warning of an install
folder without the maker's library, and the uninstall."""
import concurrent.futures
import json
import re
import shutil
import subprocess

import pytest

from harness.httpclient import raw_exchange, request
from harness.records import count, own_record, start_record
from harness.origin_cases import REFUSED_ORIGINS
from harness.release import PRODUCT_NAME, PUBLISHER, VERSION
from harness.simulator import SIMULATOR_WITHOUT_VERSION, Terminal
from harness.till import (ADMIN, CHROME, CHROME_LOCAL, CHROME_LOOPBACK, DEFAULT_FOLDER, EDGE, EDGE_LOCAL, EDGE_LOOPBACK,
                          EVENT_SOURCE_KEY, FOREIGN, INSTALL_LOG, POLICIES, POS, RUN_KEY, SHORTCUT,
                          UNINSTALL_KEY, Till, answers_ping, browser_policies, ping, policies_for, set_policy)
from harness.winehost import ARCH, ARCH_X64, ARCH_X86, PROGRAM, ROOT, free_port, wait_until, win_path

SETUP = ARCH.build / f"proxyzelka-{VERSION}-{ARCH.name}-setup.exe"
SIMULATOR = ARCH.build / "dllZelkaLatente.dll"
OTHER_ARCH = ARCH_X64 if ARCH is ARCH_X86 else ARCH_X86
NSIS_TARGETS = {"x86": "x86-unicode", "x64": "amd64-unicode"}
OLDER_VERSION = "1.1.0"
OTHER_FOLDER = r"C:\Caja\ZELKA"
SHORT_NAMED_FOLDER = r"C:\Program Files\ZELKA"
INSTALLED = rf'"{DEFAULT_FOLDER}\proxyzelka.exe"'
CAJA = "https://caja.example.com"
NEW = "https://nueva.example.com"
OFFICE = "https://oficina.example"
MARK = b"zelkaSimulador"
NO_BROWSER_POLICIES = "no se escriben políticas de Chrome ni de Edge"
LIBRARY_MISSING = "falta dllZelkaLatente.dll en {folder}: copie ahí la librería del fabricante del terminal"


@pytest.fixture(scope="module")
def till(display, tmp_path_factory):
    host = Till(display, tmp_path_factory.mktemp("till"), SETUP)
    yield host
    host.wine.close()


@pytest.fixture
def clean_till(till):
    """The till; whatever a test installed is uninstalled after it, what it started is ended, and
    what it left in the install folders and the refusal logs is removed."""
    yield till
    for process in till.started:
        process.stop()
    till.started.clear()
    if till.registry(UNINSTALL_KEY) is not None:
        till.uninstall()
    for folder in (DEFAULT_FOLDER, OTHER_FOLDER, SHORT_NAMED_FOLDER):
        shutil.rmtree(till.unix(folder), ignore_errors=True)
    for log in till.refusal_log_paths():
        log.unlink()


@pytest.fixture(scope="module")
def older_setup(tmp_path_factory):
    """An installer of an older version from the same script, whose program is this build's with a few
    bytes appended, so that a replaced file shows."""
    folder = tmp_path_factory.mktemp("older")
    payload = folder / "payload"
    payload.mkdir()
    (payload / PROGRAM.name).write_bytes(PROGRAM.read_bytes() + b"older version")
    shutil.copy2(SIMULATOR, payload / SIMULATOR.name)
    setup = folder / f"proxyzelka-{OLDER_VERSION}-{ARCH.name}-setup.exe"
    subprocess.run(["makensis", "-V2", "-WX", f"-DVERSION={OLDER_VERSION}", f"-DPRODUCT_NAME={PRODUCT_NAME}",
                    f"-DPUBLISHER={PUBLISHER}", f"-DTARGET={NSIS_TARGETS[ARCH.name]}", f"-DPAYLOAD={payload}",
                    f"-DICON={ARCH.build / 'src' / 'tray' / 'icon' / 'proxyzelka.ico'}", f"-DOUTFILE={setup}",
                    str(ROOT / "installer" / "proxyzelka.nsi")], check=True, capture_output=True)
    return setup


@pytest.fixture(scope="module")
def libraries(tmp_path_factory):
    """Files that can be in the install folder as dllZelkaLatente.dll: the maker's library stands in
    as the simulator with its mark renamed (the same module otherwise), once more with the mark's
    name in its bytes outside the export table; the simulator of the other build, and one without a version."""
    folder = tmp_path_factory.mktemp("libraries")
    simulator = SIMULATOR.read_bytes()
    assert simulator.count(MARK) == 1
    makers = simulator.replace(MARK, b"zelkaFabricant")
    files = {"makers": makers, "makers with the mark's name inside": makers + MARK + b"\0",
             "not a module": b"the terminal maker's library", "the other build's simulator": (OTHER_ARCH.build / SIMULATOR.name).read_bytes(),
             "simulator without version": SIMULATOR_WITHOUT_VERSION.read_bytes()}
    for name, data in files.items():
        (folder / name).write_bytes(data)
    return folder


@pytest.fixture
def administrators_policies(clean_till):
    """The till; after the test, the policies that an administrator left (the installer never removes them)."""
    yield clean_till
    for vendor in ("Google", "Microsoft"):
        clean_till.run("reg", "delete", rf"{POLICIES}\{vendor}", "/f")


def event_source(program):
    """The program's event source as the setup registers it: its texts in the executable, and the
    three types it reports (error, warning, information)."""
    return {"EventMessageFile": program, "TypesSupported": "0x7"}


@pytest.mark.parametrize("arguments, folder, simulator", [
    ((), DEFAULT_FOLDER, False),
    (("/SIMULADOR", rf"/D={OTHER_FOLDER}"), OTHER_FOLDER, True),
], ids=["default", "another folder with the simulator"])
def test_silent_install_puts_the_files_the_log_on_start_and_the_uninstall_entry_in_place(
        clean_till, arguments, folder, simulator):
    clean_till.install(SETUP, *arguments)
    installed = clean_till.unix(folder)
    shipped = {PROGRAM.name: PROGRAM, **({SIMULATOR.name: SIMULATOR} if simulator else {})}
    assert sorted(path.name for path in installed.iterdir()) == sorted([*shipped, "uninstall.exe", INSTALL_LOG])
    for name, built in shipped.items():
        assert (installed / name).read_bytes() == built.read_bytes(), name

    program = rf"{folder}\proxyzelka.exe"
    assert clean_till.run_value() == f'"{program}" -origins= -reiniciar'
    entry = clean_till.registry(UNINSTALL_KEY)
    size = int(entry.pop("EstimatedSize"), 16)
    assert entry == {
        "DisplayName": PRODUCT_NAME, "DisplayVersion": VERSION, "Publisher": PUBLISHER, "DisplayIcon": program,
        "InstallLocation": folder, "UninstallString": rf'"{folder}\uninstall.exe"',
        "QuietUninstallString": rf'"{folder}\uninstall.exe" /S', "NoModify": "0x1", "NoRepair": "0x1"}
    assert clean_till.registry(EVENT_SOURCE_KEY) == event_source(program)
    files = list(installed.iterdir())
    assert abs(size - sum(path.stat().st_size for path in files) / 1024) <= len(files), size

    # The Start-menu entry starts the program as the log-on does.
    shortcut = clean_till.unix(SHORTCUT).read_bytes()
    for text in (program, "-origins= -reiniciar"):
        assert text.encode("utf-16-le") in shortcut or text.encode("latin-1") in shortcut, text
    # Without the maker's library (or the simulator) the log says where to put it.
    missing = LIBRARY_MISSING.format(folder=folder).lower()
    assert (missing in clean_till.install_log(folder).lower()) is not simulator, clean_till.install_log(folder)


@pytest.mark.parametrize("arguments, options, allowed, refused, policies", [
    ((), ["-origins=", "-reiniciar"], [], [POS, FOREIGN], []),
    ((f"/ORIGINS={POS},http://localhost:8080",), [f"-origins={POS},http://localhost:8080", "-reiniciar"],
     [POS, "http://localhost:8080"], [FOREIGN, "http://localhost:8081"], [POS, "http://localhost:8080"]),
    ((f"/ORIGINS={POS}, http://localhost:8080",), [f"-origins={POS},http://localhost:8080", "-reiniciar"], [POS],
     [FOREIGN], [POS, "http://localhost:8080"]),
    (("/ORIGINS=null,http://[::1]:8080,HTTPS://POS.example.com/",),
     ["-origins=null,http://[::1]:8080,HTTPS://POS.example.com/", "-reiniciar"],
     ["null", "http://[::1]:8080", POS], [FOREIGN], ["http://[::1]:8080", "HTTPS://POS.example.com/"]),
    (("/ORIGINS=*",), ["-origins=*", "-reiniciar"], [POS, FOREIGN], [], []),
], ids=["none given: programs only", "a list", "a list typed with a blank", "null, IPv6, case and slash", "every page"])
def test_origins_reach_the_run_value_the_browser_policies_and_the_program_refuses_the_others(
        clean_till, tmp_path, arguments, options, allowed, refused, policies):
    clean_till.install(SETUP, *arguments)
    assert clean_till.run_value() == " ".join([INSTALLED, *options])
    assert clean_till.run_options() == options
    log = clean_till.install_log()
    assert "Orígenes web: " in log
    # Neither * nor null goes into a policy: * would let every site reach the till, null names no site.
    assert browser_policies(clean_till) == policies_for(*policies)
    assert (NO_BROWSER_POLICIES in log) == (not policies), log

    # Whatever the installer writes, the program starts with.
    clean_till.check_serves_as_installed(DEFAULT_FOLDER, tmp_path / "program", allowed, refused)


@pytest.mark.parametrize("case", REFUSED_ORIGINS, ids=lambda case: case.origins)
def test_a_list_that_is_not_of_origins_installs_nothing(clean_till, case):
    """Nothing is installed, and the reason is written where it can be read after a silent run: the
    install folder does not exist, so in the temporary folder of the user who ran it."""
    status, output = clean_till.run(SETUP, "/S", f"/ORIGINS={case.origins}")
    assert status == 2, output
    assert clean_till.registry(UNINSTALL_KEY) is None
    assert clean_till.run_value() is None
    assert not clean_till.unix(DEFAULT_FOLDER).exists()
    logs = clean_till.refusal_logs()
    assert len(logs) == 1 and re.search(r"\\Temp\\ZELKA proxy instalacion\.log$", next(iter(logs)), re.I), logs
    refusal = re.fullmatch(r'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d /ORIGINS=: "([^"]*)" ' + re.escape(
        f"no es un origen web (esquema://nombre[:puerto], null, o * solo). No se instala nada. "
        f"(instalación en {DEFAULT_FOLDER})") + r"\n", next(iter(logs.values())))
    assert refusal and refusal.group(1) == case.outcome, logs


@pytest.mark.parametrize("installed, arguments, upgraded, kept, policies", [
    (f"{INSTALLED} -port 9001 -origins={POS}", (), f"{INSTALLED} -port 9001 -origins={POS}",
     f'se conservan las opciones instaladas ("-port 9001 -origins={POS}")', [POS]),
    (INSTALLED, (), INSTALLED,
     'se conservan las opciones instaladas (""), sin -origins: cualquier página web puede usar el terminal', []),
    (rf"{DEFAULT_FOLDER}\proxyzelka.exe --port=9001 -ip 127.0.0.2", (),
     f"{INSTALLED} --port=9001 -ip 127.0.0.2", 'se conservan las opciones instaladas ("--port=9001 -ip 127.0.0.2")', []),
    (f"{INSTALLED} -origins {POS} -port 9001", ("/ORIGINS=http://localhost:8080",),
     f"{INSTALLED} -port 9001 -origins=http://localhost:8080", "Orígenes web: http://localhost:8080",
     ["http://localhost:8080"]),
    (f"{INSTALLED} -reiniciar -origins {POS} -port 9001", ("/ORIGINS=http://localhost:8080",),
     f"{INSTALLED} -reiniciar -port 9001 -origins=http://localhost:8080", "Orígenes web: http://localhost:8080",
     ["http://localhost:8080"]),
    (f"{INSTALLED} -origins={POS} -reiniciar", (), f"{INSTALLED} -origins={POS} -reiniciar",
     f'se conservan las opciones instaladas ("-origins={POS} -reiniciar")', [POS]),
], ids=["a technician's options", "an earlier version's value", "an unquoted path", "new origins, other options kept",
        "new origins, -reiniciar kept", "-reiniciar kept"])
def test_upgrade_keeps_the_installed_options_unless_it_names_origins(
        clean_till, older_setup, installed, arguments, upgraded, kept, policies):
    clean_till.install(older_setup)
    clean_till.set_run_value(installed)

    clean_till.install(SETUP, *arguments)
    assert clean_till.registry(UNINSTALL_KEY)["DisplayVersion"] == VERSION
    assert clean_till.run_value() == upgraded
    assert kept in clean_till.install_log().split("Instalación de")[-1]
    # The browsers' policies follow the origins that the program runs with, kept or new.
    assert browser_policies(clean_till) == policies_for(*policies)


def test_browser_policies_add_the_origins_beside_the_administrators_own_and_the_uninstall_takes_back_only_its_own(
        administrators_policies):
    till = administrators_policies
    set_policy(till, CHROME_LOCAL, "1", ADMIN)
    set_policy(till, EDGE_LOCAL, "1", CAJA)

    till.install(SETUP, f"/ORIGINS={POS},{CAJA}")
    written = policies_for(POS, CAJA)
    assert browser_policies(till) == {**written, CHROME_LOCAL: {"1": ADMIN, "2": POS, "3": CAJA},
                                      EDGE_LOCAL: {"1": CAJA, "2": POS}}

    # The administrator puts an origin of his own in place of one the installer wrote: it is his now.
    set_policy(till, CHROME_LOOPBACK, "1", OFFICE)
    till.install(SETUP, f"/ORIGINS={CAJA},{NEW}")
    assert browser_policies(till) == {**written, CHROME_LOCAL: {"1": ADMIN, "3": CAJA, "4": NEW},
                                      CHROME_LOOPBACK: {"1": OFFICE, "2": CAJA, "3": NEW},
                                      EDGE_LOCAL: {"1": CAJA, "2": NEW}, EDGE_LOOPBACK: {"2": CAJA, "3": NEW}}
    upgrade_log = till.install_log().split("Instalación de")[-1]
    for step in (rf"{CHROME_LOCAL}: se quita 2 = {POS}.", rf"{CHROME_LOCAL}: se mantiene 3 = {CAJA}.",
                 rf"{CHROME_LOCAL}: se añade 4 = {NEW}.",
                 rf"{CHROME_LOOPBACK}: el valor 1 ya no es {POS} (lo ha cambiado o quitado otro): se deja como está.",
                 rf"{EDGE_LOCAL}: {CAJA} ya está en el valor 1: no se añade."):
        assert step in upgrade_log, upgrade_log

    till.uninstall()
    # What the administrator wrote stays, also in a key that the installer made; the key that holds
    # nothing else goes.
    assert browser_policies(till) == {rf"{POLICIES}\Google": {}, CHROME: {}, CHROME_LOCAL: {"1": ADMIN},
                                      CHROME_LOOPBACK: {"1": OFFICE}, rf"{POLICIES}\Microsoft": {}, EDGE: {},
                                      EDGE_LOCAL: {"1": CAJA}}


@pytest.mark.parametrize("origins", ["", "*"], ids=["no page", "every page"])
def test_an_upgrade_to_every_page_or_none_takes_back_the_browser_policies(clean_till, origins):
    clean_till.install(SETUP, f"/ORIGINS={POS}")
    assert browser_policies(clean_till) == policies_for(POS)

    clean_till.install(SETUP, f"/ORIGINS={origins}")
    assert browser_policies(clean_till) == {}
    upgrade_log = clean_till.install_log().split("Instalación de")[-1]
    assert NO_BROWSER_POLICIES in upgrade_log
    assert f"{CHROME_LOOPBACK}: se quita 1 = {POS}." in upgrade_log
    assert rf"{POLICIES}\Google: la clave, creada por el instalador, ha quedado vacía: se quita." in upgrade_log


def test_installed_program_starts_at_log_on_and_answers_ping(clean_till, tmp_path):
    clean_till.install()
    clean_till.log_on()
    started_at_log_on = start_record("127.0.0.1:2704")
    assert wait_until(lambda: count(started_at_log_on, clean_till.user_log()) == 1, timeout=60), clean_till.user_log()

    process, port, _ = clean_till.start_installed(DEFAULT_FOLDER, tmp_path / "program")
    assert ping(port) == (200, b"Pong")


def test_interactive_install_with_its_default_choices_starts_the_program_at_its_end(clean_till, display):
    started_by_the_installer = start_record("127.0.0.1:2704")
    earlier = count(started_by_the_installer, clean_till.user_log())
    pages = []
    clean_till.install_interactively(display, pages)
    # The last page (the one with "Terminar") says that the maker's library is missing, and where to put it.
    missing = LIBRARY_MISSING.format(folder=DEFAULT_FOLDER).lower()
    shown = [" ".join(page.split()).lower() for page in pages]
    assert any(missing in page and "terminar" in page for page in shown), pages
    assert missing in clean_till.install_log().lower()
    installed = clean_till.unix(DEFAULT_FOLDER)
    assert sorted(path.name for path in installed.iterdir()) == sorted([PROGRAM.name, "uninstall.exe", INSTALL_LOG])
    # The origins page left empty: no web page drives the terminal.
    assert clean_till.run_value() == f"{INSTALLED} -origins= -reiniciar"
    assert wait_until(lambda: count(started_by_the_installer, clean_till.user_log()) == earlier + 1, timeout=60), \
        clean_till.user_log()


def test_upgrade_over_a_running_older_version_ends_it_replaces_it_and_starts_it_again(clean_till, older_setup, tmp_path):
    clean_till.install(older_setup)
    assert clean_till.registry(UNINSTALL_KEY)["DisplayVersion"] == OLDER_VERSION
    port = free_port()
    clean_till.set_run_value(f"{INSTALLED} -port {port} -origins=")
    older, _, log_path = clean_till.start_installed(DEFAULT_FOLDER, tmp_path / "older", port=port)
    assert ping(port) == (200, b"Pong")
    older_log = log_path.read_bytes()

    clean_till.install(SETUP)
    # The launcher waits for both of the program's processes, the supervisor and its child.
    older.wait(timeout=30)
    assert (clean_till.unix(DEFAULT_FOLDER) / PROGRAM.name).read_bytes() == PROGRAM.read_bytes()
    assert clean_till.registry(UNINSTALL_KEY)["DisplayVersion"] == VERSION
    assert clean_till.registry(EVENT_SOURCE_KEY) == event_source(rf"{DEFAULT_FOLDER}\proxyzelka.exe")
    assert log_path.read_bytes().startswith(older_log)
    assert "proxyzelka.exe estaba en marcha: se ha cerrado." in clean_till.install_log()
    assert wait_until(lambda: count(start_record(f"127.0.0.1:{port}"), clean_till.user_log()) == 1, timeout=60)
    assert wait_until(lambda: answers_ping(port), timeout=30), clean_till.user_log()[-2000:]


def test_upgrade_ends_a_program_started_with_reiniciar_without_starting_its_serving_copy_again(clean_till, tmp_path):
    """The installer ends the supervising process and its serving copy in whatever order the system
    lists them: a serving copy ended first must not be started again by its supervisor."""
    clean_till.install(SETUP)
    running, _, log_path = clean_till.start_installed(DEFAULT_FOLDER, tmp_path / "running", ["-origins=", "-reiniciar"])
    clean_till.install(SETUP)
    running.wait(timeout=30)
    assert "proxyzelka.exe estaba en marcha: se ha cerrado." in clean_till.install_log()
    assert b"starting the serving process again" not in log_path.read_bytes(), log_path.read_bytes()


@pytest.mark.parametrize("ip", [None, "::1"], ids=["no -ip", "-ip the IPv6 loopback"])
def test_upgrade_during_a_payment_waits_until_its_answer_is_out_and_starts_the_program_again(
        clean_till, older_setup, tmp_path, ip):
    """The older version takes a payment that stays 15 s at the PIN pad; the upgrade starts while it
    waits. The payment's answer reaches its client, then the program is ended, replaced and started
    again through the user's shell with the Run value's options, with no log-on in between. The
    installer asks the address that -ip names: a program on ::1 only is not at 127.0.0.1."""
    clean_till.install(older_setup, "/SIMULADOR")
    port = free_port()
    host = ip or "127.0.0.1"
    url_host = f"[{host}]" if ":" in host else host
    clean_till.set_run_value(f"{INSTALLED}{f' -ip {ip}' if ip else ''} -port {port} -origins=")
    terminal = Terminal(tmp_path / "terminal")
    terminal.configure(delay_ms=15000)
    older, _, _ = clean_till.start_installed(DEFAULT_FOLDER, tmp_path / "older", clean_till.run_options(), port,
                                             terminal.environment(), host)

    def operation():
        status, _, body = request(port, "GET", "/ZELKA/Operacion", host=host)
        return json.loads(body)["estado"] if status == 200 else None

    with concurrent.futures.ThreadPoolExecutor() as pool:
        payment = pool.submit(request, port, "POST", "/ZELKA/Pago", b'{"importe": "12.50", "numero": "F-0001"}',
                              timeout=120, host=host)
        assert wait_until(lambda: operation() == "en curso", timeout=10)
        upgrade = pool.submit(clean_till.run, SETUP, "/S")
        status, _, body = payment.result()
        assert status == 200
        assert "<Estado>AUTORIZADA</Estado>" in body.decode("utf-16-le")
        assert upgrade.result()[0] == 0
    older.wait(timeout=30)
    assert (clean_till.unix(DEFAULT_FOLDER) / PROGRAM.name).read_bytes() == PROGRAM.read_bytes()

    upgrade_log = clean_till.install_log().split("Instalación de")[-1]
    steps = [f"Hay una operación en curso en el PIN pad (http://{url_host}:{port}/ZELKA/Operacion): "
             "se espera a que termine, hasta 10 minutos.",
             "La operación en curso ha terminado tras ",
             "proxyzelka.exe estaba en marcha: se ha cerrado.",
             r'Se inicia de nuevo proxyzelka.exe en la sesión del usuario: "C:\windows\explorer.exe" '
             f'"{SHORTCUT}"']
    positions = [upgrade_log.find(step) for step in steps]
    assert -1 not in positions and positions == sorted(positions), upgrade_log

    assert wait_until(lambda: count(start_record(f"{host}:{port}"), clean_till.user_log()) == 1, timeout=60)
    assert wait_until(lambda: answers_ping(port, host), timeout=30), clean_till.user_log()[-2000:]
    assert ping(port, {"Origin": POS}, host) == (403, b"403 origin not allowed\n")


def journal_lines(home):
    """Every line of the journals in a home folder, whichever files the program keeps them in."""
    return [json.loads(line) for path in sorted(home.glob("operaciones*.jsonl"))
            for line in path.read_text(encoding="utf-8").splitlines() if line]


def test_upgrade_waits_for_a_payment_on_any_port_of_its_copies_and_ends_only_those_copies(
        clean_till, older_setup, tmp_path):
    """Two copies of the installed older version: one on the Run value's port, one on another port
    that takes a payment which stays 15 s at the PIN pad; a program of the same name runs from another
    folder. The upgrade waits for the payment on the other port, whose client gets its approval and
    whose journal gets its end line, then ends both copies (and no other program), replaces the file
    and starts the program again on the Run value's port."""
    clean_till.install(older_setup, "/SIMULADOR")
    run_port = free_port()
    clean_till.set_run_value(f"{INSTALLED} -port {run_port} -origins=")
    serving, _, _ = clean_till.start_installed(DEFAULT_FOLDER, tmp_path / "serving", clean_till.run_options(), run_port)
    terminal = Terminal(tmp_path / "terminal")
    terminal.configure(delay_ms=15000)
    paying, paying_port, _ = clean_till.start_installed(DEFAULT_FOLDER, tmp_path / "paying", ["-origins="],
                                                        environment=terminal.environment())
    other_folder = clean_till.unix(OTHER_FOLDER)
    other_folder.mkdir(parents=True)
    shutil.copy2(PROGRAM, other_folder / PROGRAM.name)
    other, other_port, _ = clean_till.start_installed(OTHER_FOLDER, tmp_path / "other")

    def operation(port):
        status, _, body = request(port, "GET", "/ZELKA/Operacion")
        return json.loads(body)["estado"] if status == 200 else None

    with concurrent.futures.ThreadPoolExecutor() as pool:
        payment = pool.submit(request, paying_port, "POST", "/ZELKA/Pago",
                              b'{"importe": "12.50", "numero": "F-0002"}', timeout=120)
        assert wait_until(lambda: operation(paying_port) == "en curso", timeout=10)
        assert operation(run_port) != "en curso"
        upgrade = pool.submit(clean_till.run, SETUP, "/S")
        status, _, body = payment.result()
        assert status == 200
        assert "<Estado>AUTORIZADA</Estado>" in body.decode("utf-16-le")
        assert upgrade.result()[0] == 0
    serving.wait(timeout=30)
    paying.wait(timeout=30)
    assert (clean_till.unix(DEFAULT_FOLDER) / PROGRAM.name).read_bytes() == PROGRAM.read_bytes()
    journal = journal_lines(tmp_path / "paying" / "home")
    [payment_id] = [line["id"] for line in journal if line.get("numero") == "F-0002"]
    assert [line for line in journal if line["id"] == payment_id and "fin" in line], journal

    upgrade_log = clean_till.install_log().split("Instalación de")[-1]
    steps = [f"Hay una operación en curso en el PIN pad (http://127.0.0.1:{paying_port}/ZELKA/Operacion): "
             "se espera a que termine, hasta 10 minutos.",
             "La operación en curso ha terminado tras ",
             f" s (http://127.0.0.1:{paying_port}/ZELKA/Operacion).",
             "Se cierra proxyzelka.exe (proceso ",
             "proxyzelka.exe estaba en marcha: se ha cerrado."]
    positions = [upgrade_log.find(step) for step in steps]
    assert -1 not in positions and positions == sorted(positions), upgrade_log
    assert f"http://127.0.0.1:{run_port}/ZELKA/Operacion" not in upgrade_log
    assert f"(proceso {other.pid()})" not in upgrade_log

    assert other.running() and ping(other_port) == (200, b"Pong")
    assert wait_until(lambda: count(start_record(f"127.0.0.1:{run_port}"), clean_till.user_log()) == 1, timeout=60)
    assert wait_until(lambda: answers_ping(run_port), timeout=30), clean_till.user_log()[-2000:]


@pytest.mark.parametrize("library, simulator", [
    ("makers", False), ("makers with the mark's name inside", False), ("not a module", False),
    ("the other build's simulator", True), ("simulator without version", True),
])
def test_the_simulator_replaces_only_the_simulator(clean_till, libraries, library, simulator):
    folder = clean_till.unix(DEFAULT_FOLDER)
    folder.mkdir(parents=True)
    shutil.copy2(libraries / library, folder / SIMULATOR.name)

    status, output = clean_till.run(SETUP, "/S", "/SIMULADOR")
    if simulator:
        assert status == 0, output
        assert (folder / SIMULATOR.name).read_bytes() == SIMULATOR.read_bytes()
    else:
        assert status == 2, output
        assert (folder / SIMULATOR.name).read_bytes() == (libraries / library).read_bytes()
        assert sorted(path.name for path in folder.iterdir()) == sorted([INSTALL_LOG, SIMULATOR.name])
        assert clean_till.registry(UNINSTALL_KEY) is None
        assert clean_till.run_value() is None
        assert "no es el simulador" in clean_till.install_log()
        assert [log for log in clean_till.refusal_logs().values() if "no es el simulador" in log], \
            clean_till.refusal_logs()


@pytest.mark.parametrize("library, removed", [
    (None, True), ("the other build's simulator", True), ("not a module", False), ("makers", False),
], ids=["the simulator installed", "a simulator put there", "the maker's library", "a module without the mark"])
def test_uninstall_ends_the_program_removes_its_files_and_entries_and_keeps_the_log(
        clean_till, libraries, library, removed, tmp_path):
    clean_till.install(SETUP, "/SIMULADOR", f"/ORIGINS={POS}")
    folder = clean_till.unix(DEFAULT_FOLDER)
    if library is not None:
        shutil.copy2(libraries / library, folder / SIMULATOR.name)
    kept = (folder / SIMULATOR.name).read_bytes()
    program, _, log_path = clean_till.start_installed(DEFAULT_FOLDER, tmp_path / "program")
    log = log_path.read_bytes()

    clean_till.uninstall()
    program.wait(timeout=30)
    if removed:
        assert not folder.exists()
    else:
        assert [path.name for path in folder.iterdir()] == [SIMULATOR.name]
        assert (folder / SIMULATOR.name).read_bytes() == kept
    assert PRODUCT_NAME not in (clean_till.registry(RUN_KEY) or {})
    assert clean_till.registry(EVENT_SOURCE_KEY) is None
    assert not clean_till.unix(SHORTCUT).exists()
    assert browser_policies(clean_till) == {}
    assert log_path.read_bytes().startswith(log)


def short_name(till, folder):
    """The 8.3 name of a folder in C:\\, as dir /x shows it."""
    status, output = till.run("cmd", "/c", "dir", "/x", "C:\\")
    assert status == 0, output
    [name] = [line[:-len(folder)].split()[-1] for line in output.splitlines()
              if line.endswith(f" {folder}") and "~" in line]
    return name


@pytest.mark.parametrize("destination, folder, protected", [
    (None, DEFAULT_FOLDER, False),
    (OTHER_FOLDER, OTHER_FOLDER, True),
    (r"c:\program files\ZELKA", SHORT_NAMED_FOLDER, False),
    (r"C:\{short}\ZELKA", SHORT_NAMED_FOLDER, False),
], ids=["program files", "outside", "program files in other case", "program files by its short name"])
def test_a_folder_outside_program_files_gets_the_program_files_acl(clean_till, destination, folder, protected):
    """Wine keeps no ACLs on its Unix folders and its icacls is a stub that changes and shows nothing:
    the test reads the exact commands the installer ran, and their exit codes, from its log."""
    arguments = []
    if destination:
        destination = destination.format(short=short_name(clean_till, "Program Files"))
        # /D= is read unquoted, blanks and all: one argument for each word keeps Wine from quoting it.
        arguments = f"/D={destination}".split(" ")
    clean_till.install(SETUP, *arguments)
    assert (clean_till.unix(folder) / PROGRAM.name).exists()
    log = clean_till.install_log(folder)
    commands = [line.split(" Ejecutado: ", 1)[1] for line in log.splitlines() if " Ejecutado: " in line]
    if not protected:
        assert commands == []
        return
    icacls = rf'"C:\windows\system32\icacls.exe" "{destination}"'
    assert commands == [
        f"{icacls} /reset /T /C /Q (código de salida 0)",
        f"{icacls} /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /Q "
        "(código de salida 0)",
        f"{icacls} /setowner *S-1-5-32-544 /T /C /Q (código de salida 0)",
    ], log


@pytest.mark.skipif(ARCH is not ARCH_X86, reason="the 32-bit installer on 64-bit Windows")
def test_on_64_bit_windows_the_browser_policies_go_to_the_registry_view_the_browsers_read(display, tmp_path):
    """The x86 installer on a 64-bit till of its own. Wine, as Windows, links the 32-bit view's policies key
    to the 64-bit one, so where the values land cannot show the view: the log says which one it asked for."""
    till = Till(display, tmp_path, SETUP, arch=ARCH_X64)
    folder = rf"C:\Program Files (x86)\{PRODUCT_NAME}"
    try:
        till.install(SETUP, f"/ORIGINS={POS}")
        assert f"Políticas de Chrome y Edge, en la vista de 64 bits del registro, para: {POS}" in till.install_log(folder)
        assert browser_policies(till, 64) == policies_for(POS)
        # The program's own entries stay in the installer's view.
        assert PRODUCT_NAME in till.registry(RUN_KEY.replace(r"\Software", r"\Software\Wow6432Node"))

        status, output = till.run(rf"{folder}\uninstall.exe", "/S")
        assert status == 0, output
        # The uninstaller goes on from a copy of itself.
        assert wait_until(lambda: browser_policies(till, 64) == {}, timeout=60, interval=1)
    finally:
        till.wine.close()


@pytest.mark.skipif(ARCH is not ARCH_X86, reason="a 32-bit program on 64-bit Windows")
def test_on_64_bit_windows_a_missing_library_is_looked_for_where_the_system_sends_a_32_bit_program(display, tmp_path):
    """The x86 program installed without the maker's library on a 64-bit till of its own: the installer
    says so, and the program's record names the system folder as its loads search it, SysWOW64, where a
    library put there is then known as found in the system folder."""
    till = Till(display, tmp_path, SETUP, arch=ARCH_X64)
    folder = rf"C:\Program Files (x86)\{PRODUCT_NAME}"
    terminal = Terminal(tmp_path / "terminal")
    try:
        till.install(SETUP)
        assert LIBRARY_MISSING.format(folder=folder).lower() in till.install_log(folder).lower()
        _, port, log = till.start_installed(folder, tmp_path / "program", environment=terminal.environment())
        assert raw_exchange(port, b"POST /ZELKA/Pago HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}") == b""
        # The launcher names the program by its Z: name.
        program_folder = win_path(till.unix(folder))
        searched = (f"dllZelkaLatente.dll is in none of the folders searched: {program_folder}; "
                    "C:\\windows\\syswow64; C:\\windows; ")
        assert wait_until(lambda: searched.encode() in log.read_bytes()), log.read_bytes()[-2000:]

        shutil.copy2(SIMULATOR, till.unix(r"C:\windows\syswow64") / SIMULATOR.name)
        assert request(port, "POST", "/ZELKA/Stop", body=b"{}")[0] == 200
        loaded = own_record(b"dllZelkaLatente.dll loaded from C:\\windows\\syswow64\\dllZelkaLatente.dll, "
                            b"version 1.2.0.0, the terminal simulator, not the maker's library")
        assert wait_until(lambda: count(loaded, log.read_bytes()) == 1), log.read_bytes()[-2000:]
    finally:
        for process in till.started:
            process.stop()
        till.wine.close()


def test_an_upgrade_keeps_the_event_source_pointing_at_the_program_where_it_now_is(clean_till, older_setup):
    clean_till.install(older_setup)
    assert clean_till.registry(EVENT_SOURCE_KEY) == event_source(rf"{DEFAULT_FOLDER}\proxyzelka.exe")
    clean_till.install(SETUP)
    assert clean_till.registry(EVENT_SOURCE_KEY) == event_source(rf"{DEFAULT_FOLDER}\proxyzelka.exe")
    clean_till.install(SETUP, f"/D={OTHER_FOLDER}")
    assert clean_till.registry(EVENT_SOURCE_KEY) == event_source(rf"{OTHER_FOLDER}\proxyzelka.exe")
