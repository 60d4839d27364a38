"""Runs the Windows builds under Wine on a private Xvfb display (the x86 build under 32-bit Wine, the
x64 one under 64-bit Wine): prefix, display, launcher and program."""
import os
import pathlib
import signal
import socket
import subprocess
import time

ROOT = pathlib.Path(__file__).resolve().parents[3]
BUILD = pathlib.Path(os.environ.get("ZELKA_BUILD", ROOT / "build")).resolve()
X64 = BUILD / "x64"
X86 = BUILD / "x86"
WINE_DIR = pathlib.Path("/usr/lib/wine")
WINE64 = WINE_DIR / "wine64"
WINESERVER = WINE_DIR / "wineserver"
# Now and then Wine loses a new process while it sets it up, before any of its code runs.
LAUNCH_ATTEMPTS = 3


class Arch:
    """One of the two Windows builds as Wine runs it: its loader, its prefix, its tools and how long
    one of its processes may take to start (32-bit programs run through an emulator here)."""

    def __init__(self, name, build, loader, winearch, prefix, start_seconds):
        self.name = name
        self.build = build
        self.loader = loader
        self.winearch = winearch
        self.prefix = prefix
        self.start_seconds = start_seconds
        self.program = build / "proxyzelka.exe"
        self.launch = self.tool("launch")
        self.traycontrol = self.tool("traycontrol")

    def tool(self, name):
        """One of the Windows test tools of this build."""
        return self.build / "tests" / "tools" / f"{name}.exe"


ARCH_X64 = Arch("x64", X64, WINE64, "win64", BUILD / "wineprefix", 60)
ARCH_X86 = Arch("x86", X86, WINE_DIR / "wine", "win32", BUILD / "wineprefix-x86", 120)
# The build the end-to-end tests drive: the x86 product unless ZELKA_ARCH says x64.
ARCH = {"x86": ARCH_X86, "x64": ARCH_X64}[os.environ.get("ZELKA_ARCH", "x86")]
PROGRAM = ARCH.program
TRAYCONTROL = ARCH.traycontrol


REGISTRY_SETTINGS = r"""Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="1"
"Debugger"="false"
"""


def win_path(path):
    """The Windows name of a Unix path under Wine's Z: drive."""
    return "Z:" + str(path).replace("/", "\\")


class Display:
    """A private Xvfb server, so that windows and the tray have a desktop. Every Wine process holds
    X connections of its own, and a whole run makes many at once: room for more than the usual 256."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-maxclients", "2048"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            self.name = ":" + numbers.readline().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Wine:
    """A Wine prefix (the build's own unless another is named) and its session: the desktop with the
    shell and its notification area stay up from start to close, as for a user who is logged on, so
    that no program under test ever starts the shell itself (Wine would make it that program's child,
    and a test's job would kill it with the program)."""

    def __init__(self, display, prefix=None, arch=ARCH, session=True, boot=True):
        self.prefix = prefix or arch.prefix
        self.arch = arch
        self.loader = arch.loader
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEARCH=arch.winearch, WINEDEBUG="-all",
                        LC_ALL="C.UTF-8", DISPLAY=display.name)
        fresh = not (self.prefix / "system.reg").exists()
        if boot or fresh:
            self.boot(fresh)
        self.session = None
        if session:
            self.session = subprocess.Popen([str(self.loader), str(arch.traycontrol), "session"], env=self.env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            assert self.session.stdout.readline().strip() == b"holding", "the session's desktop did not come up"

    def boot(self, fresh, attempts=3):
        """Makes the prefix, or brings it up to date, before any program with pipes attached starts.
        Under the emulator the first process of a new prefix now and then dies while the rest of the
        set-up goes on: then the set-up is let finish and wineboot runs again."""
        command = [str(self.loader), "wineboot", "--init" if fresh else "--update"]
        for _ in range(attempts):
            if self.run(command, timeout=1800) == 0:
                break
            subprocess.run([str(WINESERVER), "-w"], env=self.env, timeout=1800)
        else:
            raise AssertionError(f"wineboot failed {attempts} times; see {BUILD / 'wine-setup.log'}")
        if fresh:
            settings = self.prefix.parent / f"{self.prefix.name}-settings.reg"
            settings.write_text(REGISTRY_SETTINGS)
            assert self.run([str(self.loader), "regedit", "/S", win_path(settings)],
                            timeout=self.arch.start_seconds * 2) == 0, "regedit could not apply the settings"

    def run(self, command, timeout):
        """Runs a set-up command to its end, its output in the build's set-up log; its exit status."""
        log = BUILD / "wine-setup.log"
        with open(log, "ab") as out:
            return subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                  timeout=timeout).returncode

    def close(self):
        if self.session:
            self.session.kill()
            self.session.wait(timeout=30)
            self.session.stdout.close()
        subprocess.run([str(WINESERVER), "-k"], env=self.env, timeout=60)


class WinProcess:
    """A Windows program started through the launcher, its output, exit code and process id in files.
    With wait_job the launcher stays until every process that the program started has ended."""

    def __init__(self, wine, workdir, program, arguments=(), environment=None, unset=(), cwd=None, wait_job=False):
        workdir.mkdir(parents=True, exist_ok=True)
        self.stdout_path = workdir / "stdout.txt"
        self.stderr_path = workdir / "stderr.txt"
        self.status_path = workdir / "status.txt"
        self.pid_path = workdir / "pid.txt"
        for path in (self.stdout_path, self.stderr_path, self.status_path, self.pid_path):
            path.unlink(missing_ok=True)
        self.start_seconds = wine.arch.start_seconds
        command = [str(wine.loader), str(wine.arch.launch), "--stdout", win_path(self.stdout_path),
                   "--stderr", win_path(self.stderr_path), "--status", win_path(self.status_path),
                   "--pid", win_path(self.pid_path)]
        if wait_job:
            command.append("--wait-job")
        for name, value in (environment or {}).items():
            command += ["--env", f"{name}={value}"]
        for name in unset:
            command += ["--unset", name]
        if cwd is not None:
            command += ["--cwd", win_path(cwd)]
        command += ["--", win_path(program), *arguments]
        # Wine's own messages and the launcher's failures, for a failing test to show.
        self.launcher_path = workdir / "launcher.txt"
        for _ in range(LAUNCH_ATTEMPTS):
            with open(self.launcher_path, "wb") as launcher_output:
                self.popen = subprocess.Popen(command, env=wine.env, stdin=subprocess.DEVNULL,
                                              stdout=launcher_output, stderr=launcher_output)
            if not self.lost_by_wine():
                break

    def lost_by_wine(self):
        """Waits until the launcher has started the program or ended; true when it ended before its
        first step (opening the output files), having written nothing at all."""
        deadline = time.monotonic() + self.start_seconds
        while not self.pid_path.exists() and time.monotonic() < deadline:
            if self.popen.poll() is not None:
                return (not self.pid_path.exists() and not self.stdout_path.exists()
                        and self.launcher_path.stat().st_size == 0)
            time.sleep(0.02)
        return False

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout=60):
        """The program's full 32-bit exit code."""
        self.popen.wait(timeout=timeout)
        text = self.status_path.read_text().strip() if self.status_path.exists() else ""
        assert text, f"no exit status; launcher ended with {self.popen.returncode}; {self.describe()}"
        return int(text)

    def pid(self):
        """The program's Windows process id."""
        text = wait_until(lambda: self.pid_path.exists() and self.pid_path.read_text().endswith("\n")
                          and self.pid_path.read_text())
        assert text, "the launcher wrote no process id"
        return int(text)

    def exit_status(self):
        """The 32-bit exit code once the launcher has written it, else None."""
        text = self.status_path.read_text() if self.status_path.exists() else ""
        return int(text) if text.endswith("\n") else None

    def stop(self):
        """Ends the program and everything it started (the launcher's job dies with it)."""
        if self.running():
            self.popen.send_signal(signal.SIGKILL)
        self.popen.wait(timeout=30)

    def stderr(self):
        return self.stderr_path.read_bytes().decode("utf-8", "replace") if self.stderr_path.exists() else ""

    def describe(self):
        """What a failing test shows of the program: its exit status, error stream and the launcher's output."""
        return (f"exit status {self.exit_status()}; stderr: {self.stderr()}; launcher (status "
                f"{self.popen.returncode}): {self.launcher_path.read_text(errors='replace')}")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, timeout=None, log_path=None, host="127.0.0.1"):
    """Waits until the program listens (by default as long as a process of its build takes to start);
    a failure shows its exit status, output and log."""
    timeout = timeout or process.start_seconds
    def failure(what):
        log = log_path.read_bytes().decode("utf-8", "replace") if log_path and log_path.exists() else ""
        return f"{what}; {process.describe()}; log: {log}"

    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not process.running():
            raise AssertionError(failure("program ended early"))
        try:
            with socket.create_connection((host, port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise AssertionError(failure(f"nothing listens on port {port}"))


def wait_until(predicate, timeout=30, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def hold_port(wine, folder, port):
    """Another program listening on 127.0.0.1:port (tests/tools/holdport), once it listens; its stop()
    frees the port."""
    holder = WinProcess(wine, folder, ARCH.tool("holdport"), ["127.0.0.1", str(port)])
    if not wait_until(lambda: holder.stdout_path.exists() and b"listening" in holder.stdout_path.read_bytes(),
                      timeout=120):
        holder.stop()
        raise AssertionError(f"holdport did not listen: {holder.describe()}")
    return holder
