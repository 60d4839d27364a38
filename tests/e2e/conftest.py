import pytest

from harness.display_fixture import display  # noqa: F401
from harness.winehost import PROGRAM, Wine, WinProcess, free_port, wait_for_port, win_path


@pytest.fixture(scope="session")
def wine(display):
    host = Wine(display)
    yield host
    host.close()


class Proxy:
    """The program serving on a free port, with its home (and so its log) in a folder of the test."""

    def __init__(self, wine, folder, arguments=None, environment=None, port=None, program=PROGRAM, cwd=None):
        self.home = folder / "home"
        self.home.mkdir(parents=True, exist_ok=True)
        self.log_path = self.home / "log.txt"
        self.port = port or free_port()
        arguments = ["-port", str(self.port)] if arguments is None else arguments
        environment = {"HOME": win_path(self.home), **(environment or {})}
        self.process = WinProcess(wine, folder / "run", program, arguments, environment, cwd=cwd)

    def wait_ready(self):
        wait_for_port(self.port, self.process, log_path=self.log_path)
        return self

    def log(self):
        return self.log_path.read_bytes() if self.log_path.exists() else b""

    def stop(self):
        self.process.stop()


@pytest.fixture
def start_proxy(wine, tmp_path):
    """Starts the program; every one started is ended when the test ends."""
    started = []

    def start(arguments=None, environment=None, port=None, wait=True, name=None, program=PROGRAM, cwd=None):
        proxy = Proxy(wine, tmp_path / (name or f"proxy{len(started)}"), arguments, environment, port, program, cwd)
        started.append(proxy)
        return proxy.wait_ready() if wait else proxy

    yield start
    for proxy in started:
        proxy.stop()


@pytest.fixture
def proxy(start_proxy):
    return start_proxy()


@pytest.fixture
def run_program(wine, tmp_path):
    """Runs the program to its end and gives back the process (exit code through wait())."""
    def run(arguments=(), environment=None, unset=(), cwd=None, name="run"):
        return WinProcess(wine, tmp_path / name, PROGRAM, arguments, environment, unset, cwd)

    return run
