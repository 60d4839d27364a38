"""The tray: its entry, picture, tooltip and menu, and the ways the program ends from it."""
import json
import re
import socket

import pytest

from desktop import Desktop
from records import PREFIX, count, own_record, start_record
from simulator import Terminal
from winehost import BUILD, TRAYCONTROL, WinProcess, free_port, wait_until, win_path

TOOLTIP = "ZELKA proxy version 1.2.0 listening on "
EXIT_RECORD = own_record(b"onExit()")
NOT_STARTED = re.compile(PREFIX + rb"Not started [^\n]+\n")
SCREENSHOTS = BUILD / "screenshots"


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


def open_menu(desktop, button):
    x, y = desktop.icon_centre()
    desktop.click(x, y, button)
    menus = wait_until(desktop.menus, timeout=10)
    assert len(menus) == 1, menus
    left, top, right, bottom = menus[0]
    # At the pointer, with the menu's bottom edge there.
    assert (left, bottom) == (x, y), (menus[0], (x, y))
    return menus[0]


def choose_salir(desktop, button):
    left, top, right, bottom = open_menu(desktop, button)
    desktop.click((left + right) // 2, (top + bottom) // 2, 1)


def quit_by_menu_command(desktop):
    assert desktop.control("command", "1") == []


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
    proxy = start_proxy(arguments, port=port, wait=False)
    wait_for_tray(desktop)
    address = f"{arguments[1] if arguments[0] == '-ip' else '127.0.0.1'}:{port}"
    full = TOOLTIP + address
    # The notification area holds 127 UTF-16 units; a cut never splits a character.
    expected = full.encode("utf-16-le")[:254].decode("utf-16-le", "ignore")
    assert tooltip_shown(desktop) == [expected]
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


def test_menu_has_one_entry_and_a_screenshot_is_kept(proxy, desktop):
    wait_for_tray(desktop)
    left, top, right, bottom = open_menu(desktop, 3)
    # One line of text: "Salir".
    assert 12 <= bottom - top <= 40, (left, top, right, bottom)
    SCREENSHOTS.mkdir(exist_ok=True)
    desktop.screenshot(SCREENSHOTS / "tray-menu.png")
    desktop.click((left + right) // 2, (top + bottom) // 2, 1)
    assert proxy.process.wait(timeout=30) == 0


def test_shell_restart_adds_the_entry_again(proxy, desktop):
    wait_for_tray(desktop)
    desktop.control("forget")
    assert wait_until(lambda: desktop.entries() == ["no entry"])
    assert wait_until(lambda: desktop.icon_box() is None)
    desktop.control("taskbarcreated")
    wait_for_tray(desktop)
    assert tooltip_shown(desktop) == [f"{TOOLTIP}127.0.0.1:{proxy.port}"]
    quit_by_right_click(desktop)
    assert proxy.process.wait(timeout=30) == 0
    assert count(EXIT_RECORD, proxy.log()) == 1


def test_port_in_use_keeps_the_tray_until_quit(start_proxy, desktop):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        proxy = start_proxy(port=port, wait=False)
        assert wait_until(lambda: NOT_STARTED.search(proxy.log())), proxy.log()
        wait_for_tray(desktop)
        assert tooltip_shown(desktop) == [f"{TOOLTIP}127.0.0.1:{port}"]
        assert proxy.process.running()
        quit_by_left_click(desktop)
        assert proxy.process.wait(timeout=30) == 0
    assert count(EXIT_RECORD, proxy.log()) == 1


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
