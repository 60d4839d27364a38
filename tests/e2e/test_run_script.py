"""make run (scripts/run.sh): the program under Wine in the foreground until Ctrl-C, its log named
as a Windows path and as the Linux path that a developer opens."""
import os
import pathlib
import re
import signal
import subprocess

from harness.records import count, start_record
from harness.winehost import ARCH, ROOT, WINESERVER, free_port, wait_until

ANNOUNCEMENT = re.compile(r"log: (?P<windows>C:\\[^,]+\\log\.txt), on Linux (?P<linux>/\S+) \(Ctrl-C to stop\)")
# Ctrl-C ends the script in any step: it kills the step and ends the prefix's server, which
# `wineserver -k` gives about ten seconds before it kills it.
STOP_SECONDS = 60
ENDED_BY_CTRL_C = 128 + signal.SIGINT


class Run:
    """scripts/run.sh in a build folder of its own, so that the Wine prefix that it makes and ends is
    a fresh one."""

    def __init__(self, display, folder):
        self.build = folder / "build"
        self.build.mkdir()
        (self.build / ARCH.name).symlink_to(ARCH.build)
        self.prefix = self.build / ARCH.prefix.name
        self.port = free_port()
        self.output_path = folder / "output.txt"
        # Started as a shell in a terminal starts it, with Ctrl-C's signal at its default whatever this
        # test run was started with: a job in the background of a script ignores it, and bash cannot
        # trap a signal that it started with ignored.
        command = ["env", "--default-signal=INT", str(ROOT / "scripts" / "run.sh"), "-port", str(self.port)]
        with open(self.output_path, "wb") as output:
            self.script = subprocess.Popen(
                command, env=dict(os.environ, ZELKA_BUILD=str(self.build), ZELKA_ARCH=ARCH.name, DISPLAY=display.name),
                stdin=subprocess.DEVNULL, stdout=output, stderr=output)

    def output(self):
        return self.output_path.read_text()

    def interrupt(self):
        """Ctrl-C; the script's exit status once it has ended."""
        self.script.send_signal(signal.SIGINT)
        return self.script.wait(timeout=STOP_SECONDS)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        # Whatever happened, nothing of this run may stay on the display for the tests after it.
        self.script.kill()
        self.script.wait()
        subprocess.run([str(WINESERVER), "-k"], env=dict(os.environ, WINEPREFIX=str(self.prefix)), check=False,
                       timeout=120)


def test_run_names_the_log_by_its_linux_path_too(display, tmp_path):
    with Run(display, tmp_path) as run:
        assert wait_until(lambda: "(Ctrl-C to stop)" in run.output(), timeout=300, interval=0.5)
        announced = ANNOUNCEMENT.search(run.output())
        assert announced, run.output()
        log = pathlib.Path(announced["linux"])
        windows_parts = announced["windows"].split("\\")[1:]
        assert log.resolve() == (run.prefix / "drive_c").joinpath(*windows_parts).resolve(), announced[0]
        record = start_record(f"127.0.0.1:{run.port}")
        assert wait_until(lambda: log.exists() and count(record, log.read_bytes()) == 1, timeout=60)
        assert run.interrupt() == ENDED_BY_CTRL_C, run.output()


def test_run_ends_at_a_ctrl_c_during_the_first_boot_of_its_prefix(display, tmp_path):
    with Run(display, tmp_path) as run:
        # The boot of a new prefix has put the system's libraries in place and goes on for seconds.
        system_library = run.prefix / "drive_c" / "windows" / "system32" / "kernel32.dll"
        assert wait_until(system_library.exists, timeout=ARCH.start_seconds, interval=0.1)
        assert run.interrupt() == ENDED_BY_CTRL_C, run.output()
        assert "Ctrl-C to stop" not in run.output()
