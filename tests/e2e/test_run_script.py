"""make run (scripts/run.sh): the program under Wine in the foreground, its log named as a Windows
path and as the Linux path that a developer opens."""
import os
import pathlib
import re
import signal
import subprocess

from harness.records import count, start_record
from harness.winehost import ARCH, ROOT, WINESERVER, free_port, wait_until

ANNOUNCEMENT = re.compile(r"log: (?P<windows>C:\\[^,]+\\log\.txt), on Linux (?P<linux>/\S+) \(Ctrl-C to stop\)")


def test_run_names_the_log_by_its_linux_path_too(display, tmp_path):
    # A build folder of its own, so that the script's Wine prefix (which it ends) is a fresh one.
    build = tmp_path / "build"
    build.mkdir()
    (build / ARCH.name).symlink_to(ARCH.build)
    output_path = tmp_path / "output.txt"
    port = free_port()
    with open(output_path, "wb") as output:
        script = subprocess.Popen([str(ROOT / "scripts" / "run.sh"), "-port", str(port)],
                                  env=dict(os.environ, ZELKA_BUILD=str(build), ZELKA_ARCH=ARCH.name, DISPLAY=display.name),
                                  stdin=subprocess.DEVNULL, stdout=output, stderr=output)
    try:
        assert wait_until(lambda: "(Ctrl-C to stop)" in output_path.read_text(), timeout=300, interval=0.5)
        announced = ANNOUNCEMENT.search(output_path.read_text())
        assert announced, output_path.read_text()
        log = pathlib.Path(announced["linux"])
        windows_parts = announced["windows"].split("\\")[1:]
        assert log.resolve() == (build / ARCH.prefix.name / "drive_c").joinpath(*windows_parts).resolve(), announced[0]
        record = start_record(f"127.0.0.1:{port}")
        assert wait_until(lambda: log.exists() and count(record, log.read_bytes()) == 1, timeout=60)
    finally:
        script.send_signal(signal.SIGINT)
        try:
            script.wait(timeout=180)
        finally:
            # Whatever happened, nothing of this run may stay on the display for the tests after it.
            script.kill()
            subprocess.run([str(WINESERVER), "-k"], env=dict(os.environ, WINEPREFIX=str(build / ARCH.prefix.name)),
                           check=False, timeout=120)
