"""The tray: its entry, picture, tooltip and menu, and the ways the program ends from it."""
import json
import re
import shutil
import socket
import subprocess
import zipfile

import pytest

from harness.desktop import Desktop
from harness.httpclient import raw_exchange, request
from harness.records import PREFIX, STAMP, count, own_record, start_record
from harness.simulator import SIMULATOR, SIMULATOR_WITHOUT_PINPAD, Terminal, program_folder
from harness.winehost import BUILD, TRAYCONTROL, WinProcess, free_port, hold_port, wait_until, win_path

TOOLTIP = "ZELKA proxy version 1.2.0 listening on "
EXIT_RECORD = own_record(b"onExit()")
NOT_STARTED = re.compile(PREFIX + rb"Not started [^\n]+\n")
SCREENSHOTS = BUILD / "screenshots"
MENU = ["Estado", "Informe para soporte", "Salir"]


@pytest.fixture
def desktop(wine, display, tmp_path):
    screen = Desktop(wine, display, tmp_path / "desktop")
    screen.park_mouse()
    yield screen
    screen.park_mouse()


def wait_for_tray(desktop):
    """Our one tray window holds its entry and the notification area shows its picture."""
    assert wait_until(lambda: desktop.entries() == ["entry"]), desktop.entries()
    assert wait_until(desktop.icon_box), "the icon's picture is not in the notification area"


def tooltip_shown(desktop):
    """The tooltips shown while the mouse rests on the icon. Like a hand, the mouse stays still long
    enough for the tooltip to appear, and moves a pixel only if it does not (Wine hides a tooltip
    after a while and shows it again after the next move)."""
    x, y = desktop.icon_centre()
    for nudge in range(5):
        desktop.move_to(x + nudge % 2, y)
        shown = wait_until(desktop.tooltips, timeout=3, interval=0.3)
        if shown:
            return shown
    return []


def tooltip_once_no_notification_shows(desktop):
    """The icon's tooltip, read once no notification's balloon shows: Wine lists a balloon among
    the tooltips, and it may cover the icon. The mouse rests away from the icon until then."""
    assert wait_until(lambda: desktop.tooltips() == [], timeout=90), desktop.tooltips()
    return tooltip_shown(desktop)


def menu_at(desktop, anchor, opens_to_the_left=False):
    """The one open menu, with its bottom edge and its left edge (its right edge where menus open to
    the left) at the anchor, moved only as far as the screen's top and left edges ask (Wine's
    notification area is at the top left)."""
    menus = wait_until(desktop.menus, timeout=10)
    assert len(menus) == 1, menus
    left, top, right, bottom = menus[0]
    x, y = anchor
    side = (right, max(x, right - left)) if opens_to_the_left else (left, x)
    assert (side[0], bottom) == (side[1], max(y, bottom - top)), (menus[0], anchor)
    return menus[0]


def open_menu(desktop, button, opens_to_the_left=False):
    """By a click at the icon's centre: Wine's notification area gives that point as the anchor."""
    x, y = desktop.icon_centre()
    desktop.click(x, y, button)
    return menu_at(desktop, (x, y), opens_to_the_left)


def open_menu_by_keyboard(desktop, event, anchor, opens_to_the_left=False):
    """Wine's notification area takes no keys (Enter, Space, the menu key and Shift+F10 on it and on
    the icon do nothing, measured here): the test tool sends the tray window what Windows sends
    for them on the focused icon, in version 4's layout, with an anchor away from the pointer. A
    menu there also shows that the entry has version 4: in the classic layout these open nothing."""
    desktop.park_mouse()
    assert desktop.control("notify", event, *map(str, anchor)) == []
    return menu_at(desktop, anchor, opens_to_the_left)


def dismiss_menu(desktop):
    """By a click away from it, as Wine's menus take no keys from here either."""
    desktop.click(900, 700, 1)
    assert wait_until(lambda: desktop.menus() == []), desktop.menus()


def click_entry(desktop, menu, entry):
    """The menu holds its entries one below the other, each in its third: a click at its middle."""
    left, top, right, bottom = menu
    third = (bottom - top) / len(MENU)
    desktop.click((left + right) // 2, int(top + third * (MENU.index(entry) + 0.5)), 1)


def choose(desktop, button, entry):
    """Chooses the menu's entry by a click on it."""
    click_entry(desktop, open_menu(desktop, button), entry)


def choose_salir(desktop, button):
    choose(desktop, button, "Salir")


def quit_by_menu_command(desktop):
    assert desktop.command_salir() == []


def quit_by_right_click(desktop):
    choose_salir(desktop, 3)


def quit_by_left_click(desktop):
    choose_salir(desktop, 1)


def quit_by_log_off(desktop):
    desktop.control("endsession")


def payment_at_the_pin_pad(port, terminal):
    """A connection whose payment waits at the PIN pad (the simulator's delay)."""
    body = json.dumps({"importe": "1250", "numero": "F-0001"}).encode()
    connection = socket.create_connection(("127.0.0.1", port), timeout=30)
    connection.sendall(b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
                       b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
    assert wait_until(lambda: [name for name, _ in terminal.calls()] == ["fnDllOperPinPad"]), terminal.journal()
    return connection


def dropped_without_answer(connection):
    try:
        return connection.recv(1024) == b""
    except ConnectionResetError:
        return True
    finally:
        connection.close()


@pytest.mark.parametrize("tooltip_for", [
    lambda port: ["-port", str(port)],
    lambda port: ["-ip", "x" * 120, "-port", str(port)],
    lambda port: ["-ip", "y" * 87 + "\U0001F4B3" + "z", "-port", str(port)],
], ids=["default-ip", "cut-to-127-units", "surrogate-pair-not-split"])
def test_entry_shows_the_picture_and_a_tooltip_naming_the_address(start_proxy, desktop, tooltip_for):
    port = free_port()
    arguments = tooltip_for(port)
    # An address that is no name cannot be listened on: a notification says so, before the tooltip.
    cannot_listen = desktop.watch_tooltip("No se ha podido poner en marcha: listen tcp ", 180) \
        if arguments[0] == "-ip" else None
    proxy = start_proxy(arguments, port=port, wait=False)
    wait_for_tray(desktop)
    if cannot_listen:
        assert cannot_listen.seen(), "no notification"
    address = f"{arguments[1] if arguments[0] == '-ip' else '127.0.0.1'}:{port}"
    full = TOOLTIP + address
    # The notification area holds 127 UTF-16 units; a cut never splits a character.
    expected = full.encode("utf-16-le")[:254].decode("utf-16-le", "ignore")
    assert tooltip_once_no_notification_shows(desktop) == [expected]
    assert count(start_record(address), proxy.log()) == 1
    if arguments[0] == "-port":
        SCREENSHOTS.mkdir(exist_ok=True)
        desktop.screenshot(SCREENSHOTS / "tray-tooltip.png")


@pytest.mark.parametrize("quit", [quit_by_menu_command, quit_by_right_click, quit_by_left_click, quit_by_log_off],
                         ids=["menu-command", "right-click", "left-click", "log-off"])
def test_quitting_removes_the_entry_logs_and_ends_with_0_at_once(start_proxy, desktop, tmp_path, quit):
    terminal = Terminal(tmp_path / "terminal")
    terminal.configure(delay_ms=600000)
    proxy = start_proxy(environment=terminal.environment())
    wait_for_tray(desktop)
    connection = payment_at_the_pin_pad(proxy.port, terminal)
    quit(desktop)
    assert proxy.process.wait(timeout=30) == 0
    assert count(EXIT_RECORD, proxy.log()) == 1
    assert dropped_without_answer(connection)
    assert desktop.entries() == []
    assert wait_until(lambda: desktop.icon_box() is None)


@pytest.mark.parametrize("event", ["keyselect", "contextmenu"], ids=["enter-or-space", "menu-key"])
def test_the_keyboard_opens_the_menu_at_the_shells_anchor_and_salir_ends_the_program(proxy, desktop, event):
    wait_for_tray(desktop)
    menu = open_menu_by_keyboard(desktop, event, (400, 300))
    SCREENSHOTS.mkdir(exist_ok=True)
    desktop.screenshot(SCREENSHOTS / f"tray-menu-{event}.png")
    click_entry(desktop, menu, "Salir")
    assert proxy.process.wait(timeout=30) == 0
    assert count(EXIT_RECORD, proxy.log()) == 1


@pytest.fixture
def menus_open_to_the_left(desktop):
    """Windows's setting for a right hand (SM_MENUDROPALIGNMENT 1) for the programs started while the
    test runs; the prefix's setting is put back afterwards."""
    before = desktop.control("menudropalignment")
    assert desktop.control("menudropalignment", "1") == ["1"]
    yield
    assert desktop.control("menudropalignment", before[0]) == before


def test_where_menus_open_to_the_left_the_menus_right_edge_is_at_the_anchor(menus_open_to_the_left, proxy, desktop):
    wait_for_tray(desktop)
    open_menu_by_keyboard(desktop, "contextmenu", (400, 300), opens_to_the_left=True)
    dismiss_menu(desktop)
    # Either button opens it at the pointer, pushed right by the screen's left edge.
    open_menu(desktop, 1, opens_to_the_left=True)
    dismiss_menu(desktop)
    click_entry(desktop, open_menu(desktop, 3, opens_to_the_left=True), "Salir")
    assert proxy.process.wait(timeout=30) == 0


@pytest.fixture
def opened_pages(wine, tmp_path):
    """The pages that the program opens in the default browser, one a line. Under Wine no browser
    can be shown: the shell's handler of http addresses records the address it is given instead,
    and the prefix's own handler is put back afterwards."""
    record = tmp_path / "opened.txt"
    saved = tmp_path / "http-handler.reg"
    key = r"HKEY_CLASSES_ROOT\http\shell\open\command"
    assert wine.run([str(wine.loader), "regedit", "/E", win_path(saved), key], timeout=300) == 0
    recorder = rf'C:\windows\system32\cmd.exe /c echo %1>>"{win_path(record)}"'
    assert wine.run([str(wine.loader), "reg", "add", key, "/ve", "/d", recorder, "/f"], timeout=300) == 0
    yield lambda: record.read_text().split() if record.exists() else []
    assert wine.run([str(wine.loader), "regedit", "/S", win_path(saved)], timeout=300) == 0


def test_menu_has_estado_above_salir_and_each_estado_opens_the_status_page(proxy, desktop, opened_pages):
    wait_for_tray(desktop)
    menu = left, top, right, bottom = open_menu(desktop, 3)
    # Three lines of text: "Estado", "Informe para soporte", then "Salir".
    assert 36 <= bottom - top <= 120, menu
    SCREENSHOTS.mkdir(exist_ok=True)
    desktop.screenshot(SCREENSHOTS / "tray-menu.png")
    click_entry(desktop, menu, "Estado")
    page = f"http://127.0.0.1:{proxy.port}/ZELKA/Estado"
    assert wait_until(lambda: opened_pages() == [page], timeout=120), opened_pages()
    choose(desktop, 1, "Estado")
    assert wait_until(lambda: opened_pages() == [page, page], timeout=120), opened_pages()
    assert proxy.process.running()
    choose_salir(desktop, 3)
    assert proxy.process.wait(timeout=30) == 0
    assert opened_pages() == [page, page]
    assert count(EXIT_RECORD, proxy.log()) == 1


@pytest.mark.parametrize("ip, host", [("0.0.0.0", "127.0.0.1"), ("::", "[::1]")],
                         ids=["ipv4-wildcard", "ipv6-wildcard"])
def test_estado_opens_the_page_at_the_loopback_address_when_the_program_listens_on_every_address(
        start_proxy, desktop, opened_pages, ip, host):
    port = free_port()
    proxy = start_proxy(["-ip", ip, "-port", str(port)], port=port, wait=False)
    assert wait_until(lambda: count(start_record(f"{ip}:{port}"), proxy.log()) == 1, timeout=120), proxy.log()
    wait_for_tray(desktop)
    choose(desktop, 3, "Estado")
    assert wait_until(lambda: opened_pages() == [f"http://{host}:{port}/ZELKA/Estado"], timeout=120), opened_pages()


def test_shell_restart_adds_the_entry_again(proxy, desktop):
    wait_for_tray(desktop)
    desktop.control("forget")
    assert wait_until(lambda: desktop.entries() == ["no entry"])
    assert wait_until(lambda: desktop.icon_box() is None)
    desktop.control("taskbarcreated")
    wait_for_tray(desktop)
    assert tooltip_shown(desktop) == [f"{TOOLTIP}127.0.0.1:{proxy.port}"]
    # The entry added again has version 4 again.
    open_menu_by_keyboard(desktop, "keyselect", (420, 310))
    dismiss_menu(desktop)
    quit_by_right_click(desktop)
    assert proxy.process.wait(timeout=30) == 0
    assert count(EXIT_RECORD, proxy.log()) == 1


def test_port_in_use_keeps_the_tray_until_quit(start_proxy, desktop):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        # A Linux program: Wine's table lists its socket but cannot tell its process.
        why = f"El puerto {port} lo usa otro programa, que no se ha podido identificar"
        watch = desktop.watch_tooltip(why, 180)
        proxy = start_proxy(port=port, wait=False)
        assert wait_until(lambda: NOT_STARTED.search(proxy.log())), proxy.log()
        wait_for_tray(desktop)
        assert watch.seen(), "no notification"
        assert tooltip_once_no_notification_shows(desktop) == [f"{TOOLTIP}127.0.0.1:{port}", why]
        assert count(own_record(f"port {port} is in use by a program that the system's table does not name".encode()),
                     proxy.log()) == 1
        assert proxy.process.running()
        quit_by_left_click(desktop)
        assert proxy.process.wait(timeout=30) == 0
    assert count(EXIT_RECORD, proxy.log()) == 1


def test_a_port_held_by_a_windows_program_is_named_taken_in_a_notification_the_tooltip_and_the_log(
        wine, start_proxy, desktop, tmp_path):
    """Wine lists the other program's socket in its table, but with process 0 (as every row of it,
    measured here under the emulator), so the owner cannot be named here; naming it from a process
    id is unit-tested."""
    port = free_port()
    holder = hold_port(wine, tmp_path / "holdport", port)
    try:
        why = f"El puerto {port} lo usa otro programa, que no se ha podido identificar"
        watch = desktop.watch_tooltip(why, 180)
        proxy = start_proxy(port=port, wait=False)
        record = own_record(f"port {port} is in use by a program that the system's table does not name".encode())
        assert wait_until(lambda: count(record, proxy.log()) == 1, timeout=120), proxy.log()
        assert NOT_STARTED.search(proxy.log())
        wait_for_tray(desktop)
        assert watch.seen(), "no notification"
        assert tooltip_once_no_notification_shows(desktop) == [f"{TOOLTIP}127.0.0.1:{port}", why]
        assert proxy.process.running()
    finally:
        holder.stop()


def test_an_address_that_is_not_this_machines_is_named(start_proxy, desktop):
    port = free_port()
    why = "La dirección 192.0.2.1 no es de este equipo"
    watch = desktop.watch_tooltip(why, 180)
    proxy = start_proxy(["-ip", "192.0.2.1", "-port", str(port)], port=port, wait=False)
    assert wait_until(lambda: count(own_record(b"192.0.2.1 is not an address of this machine"), proxy.log()) == 1,
                      timeout=120), proxy.log()
    wait_for_tray(desktop)
    assert watch.seen(), "no notification"
    assert tooltip_once_no_notification_shows(desktop) == [f"{TOOLTIP}192.0.2.1:{port}", why]


def unanswered_payment(port):
    """A payment whose connection the server closes without an answer, as it does when the library fails."""
    return raw_exchange(port, b"POST /ZELKA/Pago HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}") == b""


def failed_requests(proxy):
    return count(re.compile(rb"http: panic serving 127\.0\.0\.1:\d+: "), proxy.log())


@pytest.mark.parametrize("library, first_line, why", [
    (None, TOOLTIP, "No se encuentra dllZelkaLatente.dll en {folder}"),
    (SIMULATOR_WITHOUT_PINPAD, "ZELKA proxy version 1.2.0 SIMULADOR listening on ",
     "Falta la función fnDllOperPinPad en dllZelkaLatente.dll"),
], ids=["library-missing", "export-missing"])
def test_a_library_that_cannot_serve_is_told_once_in_a_notification_and_on_the_tooltip_until_it_loads(
        start_proxy, desktop, tmp_path, library, first_line, why):
    folder = tmp_path / "program"
    terminal = Terminal(tmp_path / "terminal")
    proxy = start_proxy(program=program_folder(folder, library), environment=terminal.environment())
    wait_for_tray(desktop)
    why = why.format(folder=win_path(folder))
    watch = desktop.watch_tooltip(why, 180)
    assert unanswered_payment(proxy.port)
    assert watch.seen(), "no notification"
    shown = tooltip_once_no_notification_shows(desktop)
    assert len(shown) == 2 and shown[0] == f"{first_line}127.0.0.1:{proxy.port}", shown
    # The test's long folder loses its middle on the tooltip (the notification holds it whole).
    lead, cut, end = shown[1].partition("…")
    assert shown[1] == why or (cut and why.startswith(lead) and why.endswith(end)), shown

    # Every later failure of the same kind fails its request as before, and notifies no more.
    desktop.park_mouse()
    assert wait_until(lambda: desktop.tooltips() == [], timeout=30), desktop.tooltips()
    again = desktop.watch_tooltip(why, 20)
    for _ in range(2):
        assert unanswered_payment(proxy.port)
    assert wait_until(lambda: failed_requests(proxy) == 3), proxy.log()[-2000:]
    assert not again.seen(), "notified again"
    if library is not None:
        return

    # The library put in place loads at the next operation: the tooltip's line goes.
    shutil.copy2(SIMULATOR, folder / "dllZelkaLatente.dll")
    assert request(proxy.port, "POST", "/ZELKA/Stop", body=b"{}")[0] == 200
    loaded = [f"ZELKA proxy version 1.2.0 SIMULADOR listening on 127.0.0.1:{proxy.port}"]
    assert wait_until(lambda: tooltip_shown(desktop) == loaded, timeout=60), tooltip_shown(desktop)


@pytest.mark.parametrize("arguments, status", [(["-x"], 2), (["-port"], 2), (["--help"], 0)])
def test_bad_option_or_help_ends_in_the_ready_step_without_the_exit_step(run_program, tmp_path, arguments, status):
    program = run_program(arguments, {"HOME": win_path(tmp_path)})
    assert program.wait() == status
    assert program.stderr().startswith("flag" if status else "Usage of ")
    log = (tmp_path / "log.txt").read_bytes()
    assert count(EXIT_RECORD, log) == 0
    assert b"listening on" not in log


def test_without_a_notification_area_the_tray_retries_and_serves_once_it_is_there(wine, start_proxy, desktop, tmp_path):
    refusing = WinProcess(wine, tmp_path / "notray", TRAYCONTROL, ["notray"])
    try:
        assert wait_until(lambda: refusing.stdout_path.exists() and b"standing" in refusing.stdout_path.read_bytes())
        proxy = start_proxy(wait=False)
        assert wait_until(lambda: "tray: cannot add the notification-area entry" in proxy.process.stderr()), \
            (proxy.process.stderr(), proxy.log()[-2000:])
        # The ready step waits for the entry: no options read, no service yet.
        assert b"listening on" not in proxy.log()
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", proxy.port), timeout=5).close()
    finally:
        refusing.stop()
    proxy.wait_ready()
    wait_for_tray(desktop)
    assert count(start_record(f"127.0.0.1:{proxy.port}"), proxy.log()) == 1


def test_a_log_that_cannot_be_written_while_running_is_told_until_a_record_is_written_again(start_proxy, desktop):
    """log.txt made read-only (for Wine too) while the program runs: the records written meanwhile are
    lost, so the tooltip's second line and the status page say so, in Spanish, until a record is
    written again, which comes after one that counts the lost ones."""
    origin = "https://pos.example"
    port = free_port()
    proxy = start_proxy(["-port", str(port), f"-origins={origin}"], port=port)
    wait_for_tray(desktop)
    first_line = f"{TOOLTIP}127.0.0.1:{proxy.port}"
    refused = own_record(b"http: origin not allowed: https://other.example")
    state = "/ZELKA/Estado?formato=json"
    subprocess.run(["chattr", "+i", str(proxy.log_path)], check=True)
    try:
        for _ in range(2):  # each refusal is a record that cannot be written
            assert request(proxy.port, "GET", "/ZELKA/Ping", headers={"Origin": "https://other.example"})[0] == 403
        shown = []
        assert wait_until(lambda: shown.append(tooltip_shown(desktop)) or
                          (len(shown[-1]) == 2 and shown[-1][0] == first_line and
                           shown[-1][1].startswith("log.txt no se puede escribir: ")), timeout=30), shown[-1:]
        SCREENSHOTS.mkdir(exist_ok=True)
        desktop.screenshot(SCREENSHOTS / "tray-log-not-written.png")
        log = json.loads(request(proxy.port, "GET", state)[2])["registro"]
        assert log["no_se_puede_escribir"] is True and log["registros_perdidos"] == 2, log
        assert log["ruta"] == win_path(proxy.log_path) and log["error"] and log["desde"]
        page = request(proxy.port, "GET", "/ZELKA/Estado")[2].decode()
        assert "No se puede escribir en el registro desde " in page and "(registros perdidos: 2;" in page
        assert count(refused, proxy.log()) == 0
    finally:
        subprocess.run(["chattr", "-i", str(proxy.log_path)], check=True)

    assert request(proxy.port, "GET", "/ZELKA/Ping", headers={"Origin": "https://other.example"})[0] == 403
    lost = re.compile(PREFIX + rb"\n" + STAMP + rb" log\.txt: 2 record\(s\) since " + STAMP +
                      rb" could not be written: [^\n]+\n\n")
    log = proxy.log()
    assert count(lost, log) == 1 and count(refused, log) == 1 and lost.search(log).end() == refused.search(log).start(), \
        log[-2000:]
    desktop.park_mouse()
    assert wait_until(lambda: tooltip_shown(desktop) == [first_line], timeout=30), tooltip_shown(desktop)
    log = json.loads(request(proxy.port, "GET", state)[2])["registro"]
    assert log == {"ruta": win_path(proxy.log_path), "no_se_puede_escribir": False, "error": None, "desde": None,
                   "registros_perdidos": 0}


@pytest.fixture
def desktop_folder(wine, tmp_path):
    """The user's Desktop moved to a folder of the test, as Windows lets a user (or a company's
    folder redirection) move it; the prefix's own is put back afterwards."""
    folder = tmp_path / "Escritorio"
    folder.mkdir()
    saved = tmp_path / "shell-folders.reg"
    key = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
    assert wine.run([str(wine.loader), "regedit", "/E", win_path(saved), key], timeout=300) == 0
    assert wine.run([str(wine.loader), "reg", "add", key, "/v", "Desktop", "/t", "REG_EXPAND_SZ", "/d",
                     win_path(folder), "/f"], timeout=300) == 0
    yield folder
    assert wine.run([str(wine.loader), "regedit", "/S", win_path(saved)], timeout=300) == 0


def post_json(port, path, members):
    status, _, body = request(port, "POST", path, json.dumps(members).encode(), {"Content-Type": "application/json"})
    assert status == 200, (path, status, body)
    return body


LOG_TAIL_BYTES = 4 * 1024 * 1024


def filled_log(home, size):
    """A log that earlier days left with size bytes of whole records."""
    home.mkdir(parents=True, exist_ok=True)
    line = b"2027/01/03 18:00:00 \n2027-01-03T18:00:00Z zelkaPing\n\n"
    (home / "log.txt").write_bytes(line * (size // len(line)))


def assert_log_tail(entry, log):
    """The bundle's log.txt: the whole log as it was when the bundle was made, or its last 4 MiB at
    most, from the start of a line."""
    if len(log) <= LOG_TAIL_BYTES:
        assert log.startswith(entry)
        return
    start = log.find(entry)
    assert start > 0 and log[start - 1:start] == b"\n", start
    assert LOG_TAIL_BYTES - 200 < len(entry) <= LOG_TAIL_BYTES, len(entry)
    assert start + len(entry) >= len(log) - 2000, (start, len(entry), len(log))


BUNDLE_NAME = re.compile(r"ZELKA proxy soporte \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.zip")


@pytest.mark.parametrize("earlier_log", [0, 5 * 1024 * 1024], ids=["new-log", "log-over-4-MiB"])
def test_informe_para_soporte_writes_a_zip_to_the_desktop_with_what_support_asks_for_and_no_secret(
        start_proxy, desktop, desktop_folder, tmp_path, earlier_log):
    terminal = Terminal(tmp_path / "terminal")
    filled_log(tmp_path / "proxy" / "home", earlier_log)
    proxy = start_proxy(environment=terminal.environment(), name="proxy")
    firma = "FIRMA-7c1e9a40-del-comercio"
    post_json(proxy.port, "/ZELKA/Init",
              {"comercio": "999008881", "terminal": "1", "firma": firma, "puerto": "COM3", "version": "1"})
    post_json(proxy.port, "/ZELKA/Pago", {"importe": "1250", "numero": "F-0001"})
    # The copy serves a port of the test's, whose journal is its own; another copy's (on the default
    # port) in the same home folder goes in too; the secret file beside them never does.
    own_journal = f"operaciones-{proxy.port}.jsonl"
    other_copy = proxy.home / "operaciones.jsonl"
    other_copy.write_bytes(b'{"id":1,"operacion":"Pago","inicio":"2027-01-04T10:00:00"}\n')
    secret = (proxy.home / "operaciones.secreto").read_bytes()
    assert len(secret) >= 16
    wait_for_tray(desktop)
    notified = desktop.watch_tooltip("Informe para soporte guardado en ", 180)
    click_entry(desktop, open_menu(desktop, 3), "Informe para soporte")

    written = wait_until(lambda: list(desktop_folder.glob("*.zip")), timeout=120)
    assert len(written) == 1 and BUNDLE_NAME.fullmatch(written[0].name), written
    record = own_record(f"support bundle written to {win_path(written[0])}".encode())
    assert wait_until(lambda: count(record, proxy.log()) == 1, timeout=60), proxy.log()[-2000:]
    assert notified.seen(), "no notification"
    archive_bytes = written[0].read_bytes()
    with zipfile.ZipFile(written[0]) as archive:
        assert archive.testzip() is None
        assert archive.namelist() == ["log.txt", own_journal, "operaciones.jsonl", "estado.json", "versiones.txt",
                                      "opciones.txt"]
        entries = {name: archive.read(name) for name in archive.namelist()}
    assert_log_tail(entries["log.txt"], proxy.log())
    assert own_record(b"zelkaInit start").search(entries["log.txt"])
    assert entries[own_journal] == (proxy.home / own_journal).read_bytes()
    assert b'"operacion":"Init"' in entries[own_journal] and b'"operacion":"Pago"' in entries[own_journal]
    assert entries["operaciones.jsonl"] == other_copy.read_bytes()
    status = json.loads(entries["estado.json"])
    assert status["escucha"] == f"127.0.0.1:{proxy.port}" and status["biblioteca"]["simulador"] is True, status
    assert [operation["operacion"] for operation in status["operaciones"]] == ["Pago", "Init"], status["operaciones"]
    versions = entries["versiones.txt"].decode("utf-8")
    assert versions.startswith("ZELKA proxy version 1.2.0\n"), versions
    assert "proxyzelka.exe, version 1.2.0.0\n" in versions, versions
    assert re.search(r"dllZelkaLatente.dll loaded from .*dllZelkaLatente.dll, version [\d.]+, the terminal simulator",
                     versions), versions
    assert entries["opciones.txt"].decode("utf-8") == (
        f'arguments: "-port" "{proxy.port}"\noptions as read:\n'
        f'  -ip "127.0.0.1"\n  -metricas ""\n  -origins "*"\n  -port "{proxy.port}"\n  -reiniciar false\n')
    for needle in (secret, secret.hex().encode(), secret.hex().upper().encode(), firma.encode()):
        assert needle not in archive_bytes
        assert all(needle not in content for content in entries.values()), [n for n, c in entries.items() if needle in c]

