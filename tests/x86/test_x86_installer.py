"""The shipped x86 installer, silent, on a fresh 32-bit till: its files, the start at log-on in the
registry as a 32-bit program reads it, and the installed program answering."""
from httpclient import request
from release import PRODUCT_NAME, VERSION
from till import DEFAULT_FOLDER, INSTALL_LOG, RUN_KEY, Till
from winehost import ARCH_X86, X86

SETUP = X86 / f"proxyzelka-{VERSION}-x86-setup.exe"
PROGRAM = X86 / "proxyzelka.exe"


def test_silent_install_puts_the_program_and_its_start_at_log_on_in_place(display, copy_prefix, tmp_path):
    till = Till(display, tmp_path, SETUP, arch=ARCH_X86, prefix=copy_prefix("till"))
    try:
        till.install()
        installed = till.unix(DEFAULT_FOLDER)
        assert sorted(path.name for path in installed.iterdir()) == [INSTALL_LOG, PROGRAM.name, "uninstall.exe"]
        assert (installed / PROGRAM.name).read_bytes() == PROGRAM.read_bytes()
        # reg is a 32-bit program here, so it reads the view the 32-bit installer wrote to.
        assert till.registry(RUN_KEY).get(PRODUCT_NAME) == rf'"{DEFAULT_FOLDER}\proxyzelka.exe" -origins='

        _, port, _ = till.start_installed(DEFAULT_FOLDER, tmp_path / "program")
        assert request(port, "GET", "/ZELKA/Ping", timeout=300)[::2] == (200, b"Pong")
    finally:
        for process in till.started:
            process.stop()
        till.wine.close()
