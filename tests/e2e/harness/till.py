"""A till of its own for installer tests: a fresh Wine prefix on which the installer runs as on a
shop's till, with the registry, the log-on and the installed program as the tests see them."""
import os
import re
import shlex
import subprocess
import time

from harness.httpclient import request
from harness.records import count, start_record
from harness.release import PRODUCT_NAME, VERSION
from harness.winehost import ARCH, Wine, WinProcess, free_port, wait_for_port, wait_until, win_path

RUN_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = rf"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\{PRODUCT_NAME}"
EVENT_SOURCE_KEY = rf"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\{PRODUCT_NAME}"
DEFAULT_FOLDER = rf"C:\Program Files\{PRODUCT_NAME}"
SHORTCUT = rf"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\{PRODUCT_NAME}.lnk"
INSTALL_LOG = "instalacion.log"
REFUSAL_LOG = f"{PRODUCT_NAME} instalacion.log"
POS = "https://pos.example.com"
FOREIGN = "https://evil.example"
ADMIN = "https://intranet.example"
POLICIES = r"HKLM\SOFTWARE\Policies"
CHROME, EDGE = rf"{POLICIES}\Google\Chrome", rf"{POLICIES}\Microsoft\Edge"
CHROME_LOCAL, CHROME_LOOPBACK, EDGE_LOCAL, EDGE_LOOPBACK = (
    rf"{browser}\{policy}" for browser in (CHROME, EDGE)
    for policy in ("LocalNetworkAccessAllowedForUrls", "LoopbackNetworkAllowedForUrls"))


class Till:
    """A fresh Wine prefix on which the installer runs as on a shop's till."""

    def __init__(self, display, folder, setup, arch=ARCH, prefix=None):
        """A prefix of its own in folder, or the ready one given."""
        self.folder = folder
        self.setup = setup
        self.wine = Wine(display, prefix=prefix or folder / "prefix", arch=arch, boot=prefix is None)
        # The Start-menu shortcut must not become a menu entry of the Linux desktop.
        self.wine.env["WINEDLLOVERRIDES"] = "winemenubuilder.exe=d"
        self.runs = 0
        self.started = []

    def unix(self, windows_path):
        """The Unix path of a path on the till's C: drive."""
        drive, _, rest = windows_path.partition(":\\")
        assert drive.upper() == "C", windows_path
        return self.wine.prefix.joinpath("drive_c", *rest.split("\\"))

    def run(self, program, *arguments, timeout=None):
        """Runs a Windows program to its end: the low 8 bits of its exit code, and its output."""
        timeout = timeout or self.wine.arch.start_seconds * 2
        self.runs += 1
        output_path = self.folder / f"run{self.runs}.txt"
        with open(output_path, "wb") as output:
            ended = subprocess.run([str(self.wine.loader), str(program), *arguments], env=self.wine.env,
                                   stdin=subprocess.DEVNULL, stdout=output, stderr=output, timeout=timeout)
        return ended.returncode, output_path.read_text(errors="replace")

    def install(self, setup=None, *arguments):
        status, output = self.run(setup or self.setup, "/S", *arguments)
        assert status == 0, output

    def install_log(self, folder=DEFAULT_FOLDER):
        """The installer's own log in the install folder: each line with its local time."""
        path = self.unix(folder) / INSTALL_LOG
        return path.read_text(encoding="utf-16") if path.exists() else ""

    def refusal_log_paths(self):
        """The logs of refused installs in the temporary folders of the till's users and of the system."""
        drive_c = self.wine.prefix / "drive_c"
        return [*drive_c.glob(f"users/*/**/Temp/{REFUSAL_LOG}"), *drive_c.glob(f"windows/temp/{REFUSAL_LOG}")]

    def refusal_logs(self):
        """The same logs by their Windows path, each line with its local time."""
        drive_c = self.wine.prefix / "drive_c"
        return {"C:\\" + "\\".join(path.relative_to(drive_c).parts): path.read_text(encoding="utf-16")
                for path in self.refusal_log_paths()}

    def run_value(self):
        """The command line that the log-on starts, or None."""
        return (self.registry(RUN_KEY) or {}).get(PRODUCT_NAME)

    def set_run_value(self, command):
        """Writes the Run value by hand, as a technician would."""
        status, output = self.run("reg", "add", RUN_KEY, "/v", PRODUCT_NAME, "/d", command, "/f")
        assert status == 0, output

    def run_options(self):
        """The options that the Run value starts the program with."""
        return shlex.split(self.run_value())[1:]

    def page_texts(self):
        """The texts of the installer's window as it shows them now (its labels and buttons)."""
        status, output = self.run(self.wine.arch.traycontrol, "windowtexts", f"{PRODUCT_NAME} {VERSION}")
        assert status == 0, output
        return output

    def install_interactively(self, display, pages=None):
        """Runs the installer with its pages, pressing Enter on each (components, folder, finish) as a
        person who takes the defaults, until it ends; with a list in pages, what each page shows is
        added to it before Enter is pressed."""
        output_path = self.folder / "interactive.txt"
        with open(output_path, "wb") as output:
            setup = subprocess.Popen([str(self.wine.loader), str(self.setup)], env=self.wine.env, stdin=subprocess.DEVNULL,
                                     stdout=output, stderr=output)
        x_env = dict(os.environ, DISPLAY=display.name)
        try:
            deadline = time.monotonic() + 120
            while setup.poll() is None and time.monotonic() < deadline:
                windows = subprocess.run(["xdotool", "search", "--name", f"{PRODUCT_NAME} {VERSION}"], env=x_env,
                                         capture_output=True, text=True).stdout.split()
                if windows:
                    if pages is not None:
                        pages.append(self.page_texts())
                    subprocess.run(["xdotool", "windowfocus", "--sync", windows[0], "key", "Return"], env=x_env,
                                   capture_output=True, timeout=30)
                time.sleep(2)
            assert setup.wait(timeout=10) == 0, output_path.read_text(errors="replace")
        finally:
            if setup.poll() is None:
                setup.kill()

    def uninstall(self):
        """Runs the quiet uninstall command of the installed programs list, as mass removal would."""
        command = self.registry(UNINSTALL_KEY)["QuietUninstallString"]
        program, arguments = re.fullmatch(r'"([^"]+)" (.*)', command).groups()
        status, output = self.run(program, *arguments.split())
        assert status == 0, output
        # The uninstaller goes on from a copy of itself; removing its registry entry is its last step.
        assert wait_until(lambda: self.registry(UNINSTALL_KEY) is None, timeout=60, interval=1)

    def registry(self, key):
        """A key's values as reg shows them (DWORDs in hexadecimal), or None if there is no such key."""
        status, output = self.run("reg", "query", key)
        if status != 0:
            return None
        return dict(line[4:].split("    ")[::2] for line in output.splitlines() if line.startswith("    "))

    def log_on(self):
        """What Wine does of a user's log-on: wineboot starts the programs of the Run keys."""
        status, output = self.run("wineboot")
        assert status == 0, output

    def user_log(self):
        """The log in the home folder of the prefix's user, where the program writes without HOME."""
        [home] = [folder for folder in (self.wine.prefix / "drive_c" / "users").iterdir() if folder.name != "Public"]
        path = home / "log.txt"
        return path.read_bytes() if path.exists() else b""

    def check_serves_as_installed(self, folder, workdir, allowed, refused):
        """The installed program started with the options the install wrote: it answers, serves the
        allowed origins and refuses the others, and logs its start once. Its port."""
        _, port, log_path = self.start_installed(folder, workdir, self.run_options())
        assert ping(port) == (200, b"Pong")
        for origin in allowed:
            assert ping(port, {"Origin": origin}) == (200, b"Pong"), origin
        for origin in refused:
            assert ping(port, {"Origin": origin}) == (403, b"403 origin not allowed\n"), origin
        assert count(start_record(f"127.0.0.1:{port}"), log_path.read_bytes()) == 1
        return port

    def start_installed(self, folder, workdir, options=(), port=None, environment=None, host="127.0.0.1"):
        """The installed program with the given options on a port (a free one unless given), listening
        at host (as its -ip in options says), its log in a home of its own in workdir; the launcher
        stays until both of its processes have ended."""
        home = workdir / "home"
        home.mkdir(parents=True)
        port = port or free_port()
        process = WinProcess(self.wine, workdir, self.unix(folder) / "proxyzelka.exe",
                             [*options, "-port", str(port)], {"HOME": win_path(home), **(environment or {})},
                             wait_job=True)
        self.started.append(process)
        wait_for_port(port, process, log_path=home / "log.txt", host=host)
        return process, port, home / "log.txt"


def browser_policies(till, view=None):
    """Every key under the machine's policies key with its values, as reg shows them: {} when there is none."""
    status, output = till.run("reg", "query", POLICIES, "/s", *([f"/reg:{view}"] if view else []))
    keys = {}
    for line in output.splitlines():
        if line.startswith("HKEY_LOCAL_MACHINE\\"):
            key = keys.setdefault("HKLM" + line[len("HKEY_LOCAL_MACHINE"):], {})
        elif line.startswith("    "):
            name, _, data = line[4:].split("    ")
            key[name] = data
    keys.pop(POLICIES, None)
    return keys if status == 0 else {}


def policies_for(*origins):
    """The four policies as the installer writes them on a till that had none: the origins from 1 on."""
    numbered = {str(number): origin for number, origin in enumerate(origins, 1)}
    return {rf"{POLICIES}\Google": {}, CHROME: {}, rf"{POLICIES}\Microsoft": {}, EDGE: {},
            **{key: numbered for key in (CHROME_LOCAL, CHROME_LOOPBACK, EDGE_LOCAL, EDGE_LOOPBACK)}} if origins else {}


def set_policy(till, key, name, origin):
    """Writes one value of a list policy by hand, as a till's administrator would."""
    status, output = till.run("reg", "add", key, "/v", name, "/d", origin, "/f")
    assert status == 0, output


def ping(port, headers=None, host="127.0.0.1"):
    status, _, body = request(port, "GET", "/ZELKA/Ping", headers=headers, host=host)
    return status, body


def answers_ping(port, host="127.0.0.1"):
    """The start record is written before the listener opens, so a program just started (or started
    again after a crash) may still refuse or drop a connection for a moment."""
    try:
        status, _, body = request(port, "GET", "/ZELKA/Ping", host=host, timeout=5)
        return (status, body) == (200, b"Pong")
    except OSError:
        return False
